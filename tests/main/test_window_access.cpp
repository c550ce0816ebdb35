// Every window as a screen reader reads it: each control the keyboard reaches is in the
// window's accessibility tree (Qt's QAccessible interfaces, what AT-SPI is fed from), with
// a name of its own that is not merely the value it holds; and each window with an empty
// title says what it is.
#include "comms/com_frm.h"
#include "comms/find_frm.h"
#include "comms/traffic_frm.h"
#include "core/board_settings.h"
#include "core/unsaved_sequence.h"
#include "gui/app.h"
#include "gui/move_profile_frm.h"
#include "main/splash.h"
#include "modes/pot_frm.h"
#include "modes/pulse_frm.h"
#include "pc/board_settings_frm.h"
#include "pc/pc_frm.h"
#include "pc/status_frm.h"
#include "support/rig.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QTest>

#include <functional>

using namespace korvan;
using namespace korvan::test;

namespace {

// The interfaces under `iface`, depth first.
void walk(QAccessibleInterface* iface, QHash<QObject*, QAccessibleInterface*>* found, int depth) {
    if (!iface || !iface->isValid() || depth > 40)
        return;
    if (QObject* o = iface->object())
        found->insert(o, iface);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), found, depth + 1);
}

// What a screen reader cannot tell apart or find in `window`, one line each.
QStringList faults_of(QWidget* window) {
    QStringList faults;
    QHash<QObject*, QAccessibleInterface*> tree;
    walk(QAccessible::queryAccessibleInterface(window), &tree, 0);
    if (window->windowTitle().trimmed().isEmpty() && window->accessibleDescription().isEmpty() &&
        window->accessibleName().isEmpty())
        faults << QStringLiteral("the window has no title and no description");
    QHash<QString, QString> named; // name -> the control's objectName
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled() ||
            w->window() != window)
            continue;
        // A combo box's or spin box's own text field: the box stands for it.
        if (qobject_cast<QComboBox*>(w->parentWidget()) ||
            qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        const QString id = QStringLiteral("%1 (%2)").arg(
            w->objectName(), QString::fromLatin1(w->metaObject()->className()));
        QAccessibleInterface* iface = tree.value(w);
        if (!iface) {
            faults << id + QStringLiteral(": not in the accessibility tree");
            continue;
        }
        const QString name = iface->text(QAccessible::Name).trimmed();
        const QString value = iface->text(QAccessible::Value).trimmed();
        if (name.isEmpty())
            faults << id + QStringLiteral(": no name");
        else if (!value.isEmpty() && name == value && qobject_cast<QComboBox*>(w))
            faults << id + QStringLiteral(": named by its value \"%1\"").arg(value);
        else if (named.contains(name))
            faults << id + QStringLiteral(": the same name \"%1\" as %2").arg(name, named[name]);
        else
            named.insert(name, id);
    }
    return faults;
}

const std::vector<SequenceLine> kLines{{"IE", "1000", "200", "600", "5", "0", "20"},
                                       {"ID", "-250", "100", "300", "7", "2", "4"}};

} // namespace

class TestWindowAccess : public WindowRig {
    Q_OBJECT

    // Opens the window `which` and returns it shown; the kept sequences' window is
    // modal and is checked by `check` while it is open.
    QWidget* open(const QString& which, const std::function<void(QWidget*)>& check) {
        App& a = *application;
        splash* main_window = a.form<splash>();
        main_window->show();
        const auto shown = [](QWidget* w) {
            w->show();
            if (!QTest::qWaitForWindowExposed(w))
                qWarning("%s was not shown", qPrintable(w->objectName()));
            return w;
        };
        if (which == "main window")
            return shown(main_window);
        if (which == "About")
            return shown(a.form<Real_About>());
        if (which == "Comms Port")
            return shown(a.form<com_frm>());
        if (which == "Find the Board")
            return shown(a.form<find_frm>());
        if (which == "Traffic Log")
            return shown(a.form<traffic_frm>());
        if (which == "PC Control")
            return shown(a.form<pc_frm>());
        if (which == "Current Status") {
            a.link.rx_data = QStringLiteral("[0,200,600,5,0,1]");
            return shown(a.form<status_frm>());
        }
        if (which == "Move Profile") {
            pc_frm* pc = a.form<pc_frm>();
            shown(pc);
            pc->acc_time_lbl_Click();
            return shown(pc->findChild<move_profile_frm*>());
        }
        if (which == "Apply Board Settings") {
            BoardSettingsFile f;
            f.values = *settings_of_reply(QStringLiteral("[0,350,600,5,2,1]"));
            auto* w = new board_settings_frm(
                QStringLiteral("/tmp/line3.kboard"), f,
                *settings_of_reply(QStringLiteral("[0,200,600,5,0,1]")), main_window);
            w->setAttribute(Qt::WA_DeleteOnClose);
            return shown(w);
        }
        if (which == "Pulse Control")
            return shown(a.form<pulse_frm>());
        if (which == "Potentiometer Control")
            return shown(a.form<pot_frm>());
        if (which == "Teach") {
            a.sequence.replace(std::vector<SequenceLine>(kLines));
            return shown(a.form<teach_frm>());
        }
        if (which == "Kept sequences") {
            QString why;
            for (int i = 0; i < 2; ++i)
                if (keep_unsaved_sequence(kLines, QString(), &why).isEmpty())
                    qWarning("not kept: %s", qPrintable(why));
            bool seen = false;
            when_modal(QStringLiteral("kept_sequences_dlg"), [&](QWidget* w) {
                seen = true;
                check(w);
                qobject_cast<QDialog*>(w)->reject();
            });
            offer_unsaved_sequences(main_window);
            if (!seen)
                QTest::qFail("the kept sequences' window never showed", __FILE__, __LINE__);
            return nullptr;
        }
        qFatal("no window %s", qPrintable(which));
    }

  private slots:
    void init() {
        set_up("4\r\n", false);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        start_app();
    }
    void cleanup() { tear_down(); }

    void every_control_has_a_name_of_its_own_data() {
        QTest::addColumn<QString>("window");
        for (const char* w :
             {"main window", "About", "Comms Port", "Find the Board", "Traffic Log", "PC Control",
              "Current Status", "Move Profile", "Apply Board Settings", "Pulse Control",
              "Potentiometer Control", "Teach", "Kept sequences"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void every_control_has_a_name_of_its_own() {
        QFETCH(QString, window);
        QStringList faults;
        int controls = 0;
        const auto check = [&](QWidget* w) {
            faults = faults_of(w);
            for (QWidget* c : w->findChildren<QWidget*>())
                controls += (c->focusPolicy() & Qt::TabFocus) && c->isVisible() ? 1 : 0;
            // The check itself: a control whose name is taken away is found.
            if (faults.isEmpty())
                for (QComboBox* box : w->findChildren<QComboBox*>()) {
                    if (!box->isVisible())
                        continue;
                    const QString name = box->accessibleName();
                    box->setAccessibleName(QString());
                    if (faults_of(w).isEmpty())
                        faults << box->objectName() + QStringLiteral(": unnamed, yet not found");
                    box->setAccessibleName(name);
                }
        };
        if (QWidget* w = open(window, check))
            check(w);
        QVERIFY2(controls > 0, "no control the keyboard reaches");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Escape closes what its Menu, Close or OK button closes, and Enter presses the focused
    // button or the window's default one, on the windows themselves with real key events.
    // What went to the board is what the button sends: nothing, but for Comms Port's
    // Update, which only opens the port.
    void escape_and_enter_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus"); // the control that has the focus, if any
        QTest::addColumn<bool>("stored");   // the Comms Port's choice written to korvan.ini
        for (const char* w : {"About", "Comms Port", "Current Status", "PC Control",
                              "Pulse Control", "Potentiometer Control"})
            QTest::newRow(qPrintable(QStringLiteral("%1, Escape").arg(QLatin1String(w))))
                << QString::fromLatin1(w) << int(Qt::Key_Escape) << QString() << false;
        QTest::newRow("About, Enter") << "About" << int(Qt::Key_Return) << "ok_cmd" << false;
        QTest::newRow("Comms Port, Enter in a list")
            << "Comms Port" << int(Qt::Key_Return) << "baud_cmb" << true;
        QTest::newRow("Comms Port, keypad Enter")
            << "Comms Port" << int(Qt::Key_Enter) << "Update_cmd" << true;
        QTest::newRow("Current Status, Enter on Menu")
            << "Current Status" << int(Qt::Key_Return) << "Command2" << false;
        QTest::newRow("Pulse Control, Enter on Menu")
            << "Pulse Control" << int(Qt::Key_Return) << "Command2" << false;
    }
    void escape_and_enter() {
        QFETCH(QString, window);
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(bool, stored);
        QWidget* w = open(window, {});
        QPointer<QWidget> alive(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        sent(); // what opening it sent
        QWidget* target = w;
        if (!focus.isEmpty()) {
            target = w->findChild<QWidget*>(focus);
            QVERIFY(target);
            target->setFocus(Qt::TabFocusReason);
            QVERIFY(QApplication::focusWidget());
            target = QApplication::focusWidget(); // a list's own text field, say
        }
        // A line speed other than the stored one: only Update stores it.
        if (auto* baud = w->findChild<QComboBox*>(QStringLiteral("baud_cmb")))
            baud->setCurrentIndex(baud->findText(QStringLiteral("9600")));
        QTest::keyClick(target, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!alive || !alive->isVisible(), kPatience);
        QCOMPARE(sent(), QByteArray());
        const QByteArray after = config->read("korvan.ini");
        if (stored)
            QVERIFY2(after.contains("9600"), after.constData());
        else
            QVERIFY2(!after.contains("9600"), after.constData());
    }

    // Outside a dialog too, Enter presses the focused button as the space bar does; the
    // jog buttons, which only the mouse holds, stay up, and nothing goes.
    void enter_presses_the_focused_button_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("bytes"); // what reaches the board
        QTest::newRow("PC Control, Execute Instruction only")
            << "PC Control"
            << "Command1" << int(Qt::Key_Return) << QByteArray("{IE1000}");
        QTest::newRow("PC Control, keypad Enter on Update Start Rate")
            << "PC Control"
            << "Command11" << int(Qt::Key_Enter) << QByteArray("{CI200}");
        QTest::newRow("Teach, Play Sequence")
            << "Teach"
            << "Command4" << int(Qt::Key_Return) << QByteArray("{CG2}");
        QTest::newRow("Teach, CW jog") << "Teach"
                                       << "CCW_cmd" << int(Qt::Key_Return) << QByteArray();
        QTest::newRow("Teach, CCW jog, keypad Enter")
            << "Teach"
            << "CW_cmd" << int(Qt::Key_Enter) << QByteArray();
    }
    void enter_presses_the_focused_button() {
        QFETCH(QString, window);
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(QByteArray, bytes);
        QWidget* w = open(window, {});
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* target = w->findChild<QAbstractButton*>(button);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        sent(); // what opening it sent
        QTest::keyClick(target, Qt::Key_Space);
        const QByteArray by_space = sent();
        QCOMPARE(by_space, bytes);
        QTest::keyClick(target, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(sent(), by_space);
        QVERIFY(!target->isDown());
        QVERIFY(w->isVisible());
    }
};

QTEST_MAIN(TestWindowAccess)
#include "test_window_access.moc"

// The Teach window as it opens: its controls where and as they are drawn, the names a
// screen reader gives them, the list's menu from the keyboard, each motor type's
// defaults, and the ramp time shown.
#include "gui/app.h"
#include "teach_rig.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>

using namespace korvan;
using namespace korvan::test;

// Checks the Teach window as opened: layout, accessible names, the list's keyboard menu, per-motor
// defaults and the ramp time label.
class TestTeachWindow : public TeachRig {
    Q_OBJECT

  private slots:
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void layout() {
        teach_frm* w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Korvan™ - Teach Sequence"));
        QCOMPARE(w->size(), QSize(420, 483));
        // One row per control: name, shown text, tooltip and geometry. An empty tip means the
        // control has no tooltip.
        const struct {
            const char* name;
            const char* text;
            const char* tip;
            QRect at;
        } controls[] = {
            {"Label14", "Teach Mode", "", {128, 8, 153, 33}},
            {"Label10", "Motor Type", "", {16, 40, 73, 17}},
            {"Label13", "Instruction", "", {16, 64, 215, 16}},
            {"Label1", "Steps (+ or -)", "", {320, 64, 79, 16}},
            {"Combo1",
             "IE - Go To Relative Position",
             "Select Instruction from drop down box",
             {16, 80, 291, 21}},
            {"steps_txt", "1000", "", {320, 80, 65, 21}},
            {"Label6", "Start Rate", "", {16, 114, 56, 16}},
            {"Label2", "Max ", "", {64, 114, 56, 16}},
            {"Label3", "Ramp Factor", "", {112, 114, 61, 16}},
            {"Label8", "Time", "", {152, 114, 46, 16}},
            {"Label4", "Mode", "", {192, 114, 46, 16}},
            {"Label9", "Dwell", "", {256, 114, 46, 16}},
            {"Label7", "Manual Move", "", {320, 114, 78, 16}},
            {"srate_txt", "200", "", {16, 128, 41, 21}},
            {"msrate_txt", "600", "", {64, 128, 41, 21}},
            {"ramp_txt", "5", "", {112, 128, 30, 21}},
            // The pointer learns what the click and Ctrl+P open.
            {"acc_time_lbl",
             "0.80s",
             "Accelerate/decelerate time. Click it, or press Ctrl+P, for the Move Profile.",
             {152, 128, 33, 21}},
            {"Combo2", "Full 2-Phase", "", {192, 128, 57, 21}},
            {"dwell_txt", "20", "", {256, 128, 49, 21}},
            {"CCW_cmd", "CW", "Rotate clockwise viewed from motor front", {320, 128, 41, 21}},
            {"CW_cmd",
             "CCW",
             "Rotate anti-clockwise - viewed from motor front",
             {360, 128, 41, 21}},
            {"Command3", "Store Instruction Line", "", {16, 152, 385, 17}},
            {"seq_lst", "", "", {16, 192, 385, 154}},
            {"Command5", "Clear Arrays", "", {16, 368, 97, 25}},
            {"Command4",
             "Play Sequence",
             "Play the Sequence stored in Korvan PCB",
             {128, 368, 97, 25}},
            {"Command1", "Send to Korvan", "Send instructions to Korvan PCB", {240, 368, 97, 25}},
            {"Command2", "Menu", "", {344, 368, 57, 57}},
            {"Label12",
             "TIP: Korvan WILL NOT stay in this mode when powered down, and will power-up in PC "
             "Mode.",
             "",
             {16, 432, 249, 41}},
            {"Label5", "Label5", "", {344, 456, 57, 17}},
        };
        // The shown text is read by control type: label, line edit, button, then combo current
        // text. The list view matches none of them, so its shown text stays empty, matching its ""
        // row.
        for (const auto& c : controls) {
            QWidget* control = get(w, c.name);
            QCOMPARE(control->geometry(), c.at);
            QCOMPARE(control->toolTip(), QString::fromUtf8(c.tip));
            QString shown;
            if (auto* l = qobject_cast<QLabel*>(control))
                shown = l->text();
            else if (auto* e = qobject_cast<QLineEdit*>(control))
                shown = e->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(control))
                shown = b->text();
            else if (auto* cb = qobject_cast<QComboBox*>(control))
                shown = cb->currentText();
            // QVERIFY2 names the failing control, which a plain comparison of two strings would
            // not.
            QVERIFY2(shown == QString::fromUtf8(c.text), c.name);
        }
        // Label5 keeps its text but is not shown.
        QVERIFY(get(w, "Label5")->isHidden());
        {
            // The lines' columns stand under each other: every character as wide as the
            // next. Asked of the font as drawn, not of its fixed-pitch flag, which a
            // monospaced face may not carry (Noto Sans Mono declares no spacing).
            const QFontMetrics m(get(w, "seq_lst")->font());
            // Each sample, narrow, wide, digit, space and punctuation, must advance as far as 'M'
            // for the columns to line up.
            for (const char* c : {"i", "W", "0", " ", ".", ","})
                QCOMPARE(m.horizontalAdvance(QLatin1String(c)), m.horizontalAdvance(u'M'));
        }
        // With the rig's default file this is the motor description shown; a type outside the
        // table leaves the label's own text (see motor_defaults).
        QCOMPARE(get<QLabel>(w, "Label11")->text(),
                 QStringLiteral("Sanyo Denki 103H546-0440 (1.8', 1A, 3.3V)"));
        auto* combo1 = get<QComboBox>(w, "Combo1");
        QCOMPARE(combo1->count(), 11);
        QCOMPARE(combo1->itemText(1), QStringLiteral("ID - Go To Absolute Position"));
        QCOMPARE(combo1->itemText(10), QStringLiteral("CR - Set Mark Position"));
        auto* combo2 = get<QComboBox>(w, "Combo2");
        QCOMPARE(combo2->count(), 3);
        QCOMPARE(combo2->itemText(2), QStringLiteral("Half Step"));
        // Once the window is open the link's receive timeout reads 1.
        QCOMPARE(application->link.rx_timeout, qint16(1));
        QCOMPARE(sent(), QByteArray()); // loading sends nothing
    }

    // A screen reader names each field by the caption the user sees over it, and the list.
    void fields_are_named_by_their_captions() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        const std::pair<const char*, const char*> fields[] = {
            {"steps_txt", "Steps (+ or -)"}, {"srate_txt", "Start Rate"},
            {"msrate_txt", "Max"},           {"ramp_txt", "Ramp Factor"},
            {"dwell_txt", "Dwell"},          {"seq_lst", "Sequence lines"}};
        for (const auto& [name, caption] : fields) {
            // The interface is looked up for the child widget itself. QVERIFY stops the test
            // before a null interface is used.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child(w, name));
            QVERIFY(a);
            // The Max label's text is "Max " with a trailing space, but the accessible name
            // expected is "Max".
            QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(caption));
        }
    }

    // Shift+F10 opens the list's context menu, as the Menu key does.
    void shift_f10_opens_the_list_menu() {
        teach_frm* w = application->form<teach_frm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* list = child<QListView>(w, "seq_lst");
        list->setFocus();
        QStringList offered;
        // Queued before the key press, so it runs from the event loop even while the open menu
        // holds the key click. It collects the menu's action texts, then closes the menu so the
        // key click returns.
        QTimer::singleShot(0, [&] {
            wait_until([] { return QApplication::activePopupWidget() != nullptr; });
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    offered << a->text();
                menu->close();
            }
        });
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        // QTRY_COMPARE keeps polling until the menu has been read or the timeout passes.
        QTRY_COMPARE(offered,
                     (QStringList{"&Open Sequence…", "&Save Sequence", "Save Sequence &As…"}));
    }

    // Each row's file selects a motor type. A known type sets its description and fields. Type 7
    // keeps the label's own "Label11" text and falls back to 200, 600, 2000 steps, 5 and 20, which
    // is not the 1000 steps the rig's default file gives.
    void motor_defaults_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("fields"); // start, max, steps, ramp, dwell, time
        QTest::newRow("type 3") << QByteArray("3\r\n")
                                << "Sanyo Denki 103H5210-0440 (1.8', 1.2A, 4V)"
                                << QStringList{"100", "300", "800", "5", "20", "3.14s"};
        QTest::newRow("type 5") << QByteArray("5\r\n")
                                << "Sanyo Denki 103-4902-0650 (0.9', 0.4A, 6.6V)"
                                << QStringList{"500", "800", "1600", "5", "20", "0.09s"};
        QTest::newRow("type outside the table")
            << QByteArray("7\r\n") << "Label11"
            << QStringList{"200", "600", "2000", "5", "20", "0.80s"};
    }

    void motor_defaults() {
        QFETCH(QByteArray, file);
        QFETCH(QString, description);
        QFETCH(QStringList, fields);
        // The window is opened on this row's file rather than the rig's default.
        teach_frm* w = open(file);
        QCOMPARE(get<QLabel>(w, "Label11")->text(), description);
        QCOMPARE((QStringList{text(w, "srate_txt"), text(w, "msrate_txt"), text(w, "steps_txt"),
                              text(w, "ramp_txt"), text(w, "dwell_txt"),
                              get<QLabel>(w, "acc_time_lbl")->text()}),
                 fields);
    }

    // The time label is recomputed on ramp factor edits and on a click, not on rate edits. After
    // the rates change to 100 and 300 it still reads 0.80s, and a click brings 3.14s. With these
    // rates it scales with the ramp: empty reads as 0 and gives 0.00s, and 10 gives 6.28s, twice
    // the 3.14s at 5.
    void time_label_follows_ramp_factor_and_click_only() {
        teach_frm* w = open();
        auto* time = get<QLabel>(w, "acc_time_lbl");
        get<QLineEdit>(w, "srate_txt")->setText("100");
        get<QLineEdit>(w, "msrate_txt")->setText("300");
        QCOMPARE(time->text(), QStringLiteral("0.80s"));
        QTest::mouseClick(time, Qt::LeftButton);
        QCOMPARE(time->text(), QStringLiteral("3.14s"));
        auto* ramp = get<QLineEdit>(w, "ramp_txt");
        ramp->setFocus();
        ramp->selectAll();
        // With all the text selected, Backspace empties the field, and each change updates the
        // label at once.
        QTest::keyClick(ramp, Qt::Key_Backspace);
        QCOMPARE(time->text(), QStringLiteral("0.00s"));
        QTest::keyClicks(ramp, "10");
        QCOMPARE(time->text(), QStringLiteral("6.28s"));
    }
};

QTEST_MAIN(TestTeachWindow)
#include "test_teach_window.moc"

// Find the Board against pseudo-terminals bound as ports through links in a folder that
// stands for /dev: a flooding device, a port that goes while selected, and the keyboard.
#include "comms/find_frm.h"
#include "core/com_ports.h"
#include "core/port_watch.h"
#include "gui/app.h"
#include "link/serial_port.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <thread>

using namespace korvan;
using namespace korvan::test;

class TestFindFrm : public QObject {
    Q_OBJECT

    QTemporaryDir dev;
    std::unique_ptr<TempConfig> config;
    std::vector<std::unique_ptr<Pty>> ptys;
    std::unique_ptr<App> the_app;

    QString link_of(int i) const { return dev.filePath(QStringLiteral("ttyK%1").arg(i)); }
    // COM 1 and COM 2, each a link in the device folder to a pty; COM 1 stored.
    // With `second_made`, the pty already made is COM 2's.
    find_frm* open(bool second_made = false) {
        if (second_made)
            ptys.insert(ptys.begin(), std::make_unique<Pty>());
        else
            for (int i = 0; i < 2; ++i)
                ptys.push_back(std::make_unique<Pty>());
        QByteArray ini = "[Ports]\n";
        for (int i = 0; i < 2; ++i) {
            QFile::link(ptys[size_t(i)]->path(), link_of(i));
            ini += QByteArray::number(i + 1) + '=' + link_of(i).toUtf8() + '\n';
        }
        config->write(QStringLiteral("korvan.ini"), ini + "[Com Port]\nport=1\n");
        the_app = std::make_unique<App>();
        find_frm* w = app().form<find_frm>();
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w))
            qFatal("Find the Board never became active");
        return w;
    }
    static QTableWidget* table(find_frm* w) {
        return w->findChild<QTableWidget*>(QStringLiteral("ports_tbl"));
    }
    static int selected(find_frm* w) {
        const auto rows = table(w)->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // A marker ({CV}, which no probe sends) sent now must be the next thing the pty gets.
    static QByteArray next_after_marker(Pty& pty) {
        SerialPort port([&pty](int) { return std::optional<QString>(pty.path()); });
        port.setCommPort(1);
        port.setPortOpen(true);
        port.Output("{CV}");
        port.setPortOpen(false);
        return pty.read_n(4);
    }

  private slots:
    void initTestCase() {
        set_port_discovery([] { return std::vector<FoundPort>{}; });
        set_device_folders({dev.path()});
        set_by_id_folder(dev.filePath(QStringLiteral("by-id")));
    }
    void cleanupTestCase() {
        set_port_discovery({});
        set_device_folders({});
        set_by_id_folder({});
    }
    void init() { config = std::make_unique<TempConfig>(); }
    void cleanup() {
        the_app.reset();
        ptys.clear();
        for (int i = 0; i < 2; ++i)
            QFile::remove(link_of(i));
        config.reset();
    }

    // A device that answers {CU} with a flood of bytes 0x80-0xBF: the answer is cut as
    // the traffic log cuts it, and the window stays on the screen with Close in reach.
    void a_flood_keeps_the_window_on_the_screen() {
        find_frm* w = open();
        QCOMPARE(selected(w), 0); // the stored port
        QByteArray flood;
        for (int i = 0; i < 6000; ++i)
            flood += char(0x80 + i % 64);
        std::thread device([&] {
            if (ptys[0]->read_n(4) == "{CU}")
                ptys[0]->write(flood);
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("probe_cmd")), Qt::LeftButton);
        device.join();
        QTRY_VERIFY_WITH_TIMEOUT(
            table(w)->item(0, find_frm::Answer)->text() != QStringLiteral("Not asked"), kPatience);
        const QString cell = table(w)->item(0, find_frm::Answer)->text();
        QVERIFY2(cell.startsWith(QStringLiteral("Something else: \\x80\\x81\\x82")),
                 qPrintable(cell));
        QVERIFY2(cell.contains(QStringLiteral(" bytes in all) \u2026")), qPrintable(cell));
        QVERIFY2(cell.size() < 500, qPrintable(QString::number(cell.size())));
        QCoreApplication::processEvents();
        const QRect screen = w->screen()->availableGeometry();
        QVERIFY2(w->width() <= screen.width(), qPrintable(QString::number(w->width())));
        auto* close = w->findChild<QPushButton*>(QStringLiteral("close_cmd"));
        QVERIFY(screen.contains(close->mapToGlobal(close->rect().center())));
    }

    // The selected port is unplugged: no other row takes its place, Probe has nothing to
    // ask, and Alt+P sends nowhere.
    void a_vanished_row_leaves_no_selection() {
        find_frm* w = open();
        table(w)->selectRow(1);
        QCOMPARE(selected(w), 1);
        QVERIFY(QFile::remove(link_of(1)));
        QTRY_COMPARE_WITH_TIMEOUT(table(w)->rowCount(), 1, kPatience);
        QCOMPARE(selected(w), -1);
        QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("probe_cmd"))->isEnabled());
        QCOMPARE(w->findChild<QLabel*>(QStringLiteral("detail_lbl"))->text(),
                 QStringLiteral("Select a port to see what is known of it."));
        QTest::keyClick(w, Qt::Key_P, Qt::AltModifier);
        QCOMPARE(next_after_marker(*ptys[0]), QByteArray("{CV}"));
    }

    // A port other programs have open gets nothing from Probe unless the user says so;
    // then the verdict names the holders. Every holder is named, in the row and the question.
    void a_held_port_is_probed_only_on_the_users_word_data() {
        QTest::addColumn<bool>("anyway");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Probe Anyway") << true;
    }
    void a_held_port_is_probed_only_on_the_users_word() {
        QFETCH(bool, anyway);
        // COM 2's line, opened without a lock by two other programs, as scripts might.
        ptys.push_back(std::make_unique<Pty>());
        test::DeviceHolder first(ptys[0]->path()), second(ptys[0]->path());
        QVERIFY(first.started() && second.started());
        const qint64 low = std::min(first.pid(), second.pid());
        const qint64 high = std::max(first.pid(), second.pid());
        const QString both = QStringLiteral("pid %1 (sleep), pid %2 (sleep)").arg(low).arg(high);
        find_frm* w = open(true);
        QCOMPARE(table(w)->item(1, find_frm::HeldBy)->text(), both);
        table(w)->selectRow(1);
        QString asked;
        when_modal(QStringLiteral("held_port_prompt"), [&](QWidget* box) {
            asked = qobject_cast<QMessageBox*>(box)->text();
            for (QAbstractButton* b : qobject_cast<QMessageBox*>(box)->buttons())
                if (b->text() ==
                    (anyway ? QStringLiteral("&Probe Anyway") : QStringLiteral("Cancel")))
                    return b->click();
        });
        std::thread device([&] {
            if (anyway && ptys[1]->read_n(4) == "{CU}")
                ptys[1]->write("[0,200,600,5,2,1]");
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("probe_cmd")), Qt::LeftButton);
        device.join();
        if (anyway)
            QTRY_VERIFY_WITH_TIMEOUT(
                table(w)->item(1, find_frm::Answer)->text().startsWith("Board: "), kPatience);
        QVERIFY2(asked.startsWith("COM 2 is held by " + both + "."), qPrintable(asked));
        const QString detail = w->findChild<QLabel*>(QStringLiteral("detail_lbl"))->text();
        if (anyway)
            QVERIFY2(detail.contains("Asked while " + both + " held"), qPrintable(detail));
        else
            QCOMPARE(table(w)->item(1, find_frm::Answer)->text(), QStringLiteral("Not asked"));
        QCOMPARE(next_after_marker(*ptys[1]), QByteArray("{CV}"));
    }

    // A program that opens the port after the window listed it is found at Probe: the
    // user is asked, and on Cancel nothing goes.
    void a_holder_that_came_after_the_list_is_asked_about() {
        find_frm* w = open();
        QCOMPARE(table(w)->item(1, find_frm::HeldBy)->text(), QStringLiteral("–"));
        test::DeviceHolder late(ptys[1]->path());
        QVERIFY(late.started());
        table(w)->selectRow(1);
        QString asked;
        when_modal(QStringLiteral("held_port_prompt"), [&](QWidget* box) {
            asked = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
        });
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("probe_cmd")), Qt::LeftButton);
        const QString held = QStringLiteral("pid %1 (sleep)").arg(late.pid());
        QVERIFY2(asked.startsWith("COM 2 is held by " + held + "."), qPrintable(asked));
        QCOMPARE(table(w)->item(1, find_frm::HeldBy)->text(), held);
        QCOMPARE(table(w)->item(1, find_frm::Answer)->text(), QStringLiteral("Not asked"));
        QCOMPARE(next_after_marker(*ptys[1]), QByteArray("{CV}"));
    }

    // Quick clicks on Probe ask once; Close during Probe All ends it: the port not yet
    // asked gets nothing, and the window answered while a silent port was being asked.
    void probing_leaves_the_window_free() {
        find_frm* w = open();
        auto* probe = w->findChild<QPushButton*>(QStringLiteral("probe_cmd"));
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(probe, Qt::LeftButton);
        QCOMPARE(ptys[0]->read_n(4), QByteArray("{CU}"));
        ptys[0]->write("[0,200,600,5,2,1]");
        QTRY_VERIFY_WITH_TIMEOUT(probe->isEnabled(), kPatience);
        QCOMPARE(next_after_marker(*ptys[0]), QByteArray("{CV}"));

        // COM 1 stays silent; Close while it is asked.
        QPointer<find_frm> alive(w);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("probe_all_cmd")),
                          Qt::LeftButton);
        QCOMPARE(ptys[0]->read_n(4), QByteArray("{CU}"));
        QCOMPARE(w->findChild<QPushButton*>(QStringLiteral("probe_all_cmd"))->text(),
                 QStringLiteral("&Stop"));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("close_cmd")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!alive || !alive->isVisible(), kPatience);
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kPatience); // and the exchange in flight is over
        QCOMPARE(next_after_marker(*ptys[1]), QByteArray("{CV}"));
    }

    // Tab leaves the table; Escape and Alt+C close; Enter takes the selected port.
    void the_keyboard_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QByteArray>("port_stored");
        QTest::newRow("Tab") << "tab" << false << QByteArray("port=1");
        QTest::newRow("Escape") << "escape" << true << QByteArray("port=1");
        QTest::newRow("Alt+C") << "alt+c" << true << QByteArray("port=1");
        QTest::newRow("Enter on COM 2") << "enter" << true << QByteArray("port=2");
    }
    void the_keyboard() {
        QFETCH(QString, keys);
        QFETCH(bool, closed);
        QFETCH(QByteArray, port_stored);
        find_frm* w = open();
        QPointer<find_frm> alive(w);
        table(w)->setFocus();
        if (keys == "tab") {
            QTest::keyClick(table(w), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != table(w));
        } else if (keys == "escape") {
            QTest::keyClick(table(w), Qt::Key_Escape);
        } else if (keys == "alt+c") {
            QTest::keyClick(table(w), Qt::Key_C, Qt::AltModifier);
        } else {
            table(w)->selectRow(1);
            QTest::keyClick(table(w), Qt::Key_Return);
        }
        // A button's letter presses it as a click would, which takes a moment to show.
        if (closed)
            QTRY_VERIFY_WITH_TIMEOUT(!alive || !alive->isVisible(), kPatience);
        else
            QVERIFY(alive && alive->isVisible());
        QVERIFY2(config->read(QStringLiteral("korvan.ini")).contains(port_stored),
                 config->read(QStringLiteral("korvan.ini")).constData());
    }
};

QTEST_MAIN(TestFindFrm)
#include "test_find_frm.moc"

// A jog left running whose device comes back while the program runs: the question is
// asked at once, and the stop goes to that device.
#include "core/jog_record.h"
#include "core/port_watch.h"
#include "gui/app.h"
#include "main/splash.h"
#include "support/rig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace korvan;
using namespace korvan::test;

class TestLeftOverStops : public WindowRig {
    Q_OBJECT
  private slots:
    void init() { set_up("4\r\n", false); }
    void cleanup() {
        tear_down();
        set_device_folders({});
    }

    // Hold a jog, pull the adapter: the note stays. Plug it back: asked at once.
    void a_port_that_comes_back_asks_about_its_stop() {
        QTemporaryDir links; // where the board's device appears and goes, as /dev does
        set_device_folders({links.path()});
        Pty board;
        const QString device = links.path() + QStringLiteral("/ttyBOARD");
        QVERIFY(QFile::link(board.path(), device));
        config->bind(2, device);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        {
            RunningJog jog; // a jog this run started, whose line then went away
            QVERIFY(jog.begin(2, device, QStringLiteral("cw"), QStringLiteral("korvan")));
            jog.leave();
        }
        QCOMPARE(config->jog_notes().size(), 1);
        start_app().form<splash>();
        LivePorts& live = application->live_ports();
        QVERIFY(live.com_ports().contains(QStringLiteral("2")));

        QVERIFY(QFile::remove(device));
        QTRY_VERIFY_WITH_TIMEOUT(!live.com_ports().contains(QStringLiteral("2")), kPatience);
        QString asked;
        bool answered = false;
        when_modal(QStringLiteral("left_over_jog_prompt"), [&](QWidget* box) {
            asked = static_cast<QMessageBox*>(box)->text();
            box->findChild<QAbstractButton*>(QStringLiteral("send_stop_btn"))->click();
            answered = true;
        });
        QVERIFY(QFile::link(board.path(), device));
        QTRY_VERIFY_WITH_TIMEOUT(answered, kPatience);
        QVERIFY2(asked.startsWith(QStringLiteral("A jog on COM 2 (%1), started at ").arg(device)),
                 qPrintable(asked));
        QCOMPARE(board.read_n(6), QByteArray("{CS31}"));
        board.write("[0]");
        QTRY_COMPARE_WITH_TIMEOUT(config->jog_notes(), QStringList(), kPatience);
    }

    // The number never goes away, but the link it is bound to is made to lead to the
    // jog's device in one step (as a rename does): that device is back, and is asked about.
    void a_number_that_comes_to_lead_to_the_device_asks_about_its_stop() {
        QTemporaryDir links;
        set_device_folders({links.path()});
        Pty board, other;
        const QString device = links.path() + QStringLiteral("/ttyBOARD");
        QVERIFY(QFile::link(board.path(), device));
        config->bind(2, device);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        {
            RunningJog jog;
            QVERIFY(jog.begin(2, device, QStringLiteral("cw"), QStringLiteral("korvan")));
            jog.leave();
        }
        // COM 2 now leads to another device.
        const QString swap = links.path() + QStringLiteral("/swap");
        QVERIFY(QFile::link(other.path(), swap));
        QVERIFY(::rename(QFile::encodeName(swap).constData(),
                         QFile::encodeName(device).constData()) == 0);
        start_app().form<splash>();
        LivePorts& live = application->live_ports();
        QVERIFY(live.com_ports().contains(QStringLiteral("2")));

        QString asked;
        bool answered = false;
        when_modal(QStringLiteral("left_over_jog_prompt"), [&](QWidget* box) {
            asked = static_cast<QMessageBox*>(box)->text();
            box->findChild<QAbstractButton*>(QStringLiteral("send_stop_btn"))->click();
            answered = true;
        });
        QVERIFY(QFile::link(board.path(), swap));
        QVERIFY(::rename(QFile::encodeName(swap).constData(),
                         QFile::encodeName(device).constData()) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(answered, kPatience);
        QVERIFY2(asked.startsWith(QStringLiteral("A jog on COM 2 (%1), started at ").arg(device)),
                 qPrintable(asked));
        QCOMPARE(board.read_n(6), QByteArray("{CS31}"));
        board.write("[0]");
        QTRY_COMPARE_WITH_TIMEOUT(config->jog_notes(), QStringList(), kPatience);
    }

    // The watch follows the jog's device, not the bindings: its device goes and its
    // binding with it (a simulated board ending), then the device comes back unbound, or
    // another program writes the binding back. Either way the question comes at once.
    void a_device_with_a_pending_stop_is_followed_whatever_the_bindings_data() {
        QTest::addColumn<bool>("rebound");
        QTest::newRow("the device back, unbound") << false;
        QTest::newRow("the binding written back") << true;
    }
    void a_device_with_a_pending_stop_is_followed_whatever_the_bindings() {
        QFETCH(bool, rebound);
        QTemporaryDir devices, elsewhere; // the jog's device lives outside the device folders
        set_device_folders({devices.path()});
        std::optional<Pty> board(std::in_place);
        const QString node = board->path();
        const QString device = elsewhere.path() + QStringLiteral("/board");
        QVERIFY(QFile::link(node, device));
        config->bind(3, device);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        const QByteArray bound = config->read("korvan.ini");
        const QByteArray unbound = QByteArray(bound).replace("3=" + device.toUtf8() + "\n", "");
        QVERIFY(unbound != bound);
        const auto write_settings = [this](const QByteArray& text) {
            // As another program saves it: a new file put in place in one step.
            config->write("korvan.ini.new", text);
            QVERIFY(::rename(QFile::encodeName(config->dir() + "/korvan.ini.new").constData(),
                             QFile::encodeName(config->dir() + "/korvan.ini").constData()) == 0);
        };
        {
            RunningJog jog;
            QVERIFY(jog.begin(3, device, QStringLiteral("cw"), QStringLiteral("korvan")));
            jog.leave();
        }
        start_app().form<splash>();
        LivePorts& live = application->live_ports();
        QVERIFY(live.com_ports().contains(QStringLiteral("3")));

        QString asked;
        when_modal(QStringLiteral("left_over_jog_prompt"), [&](QWidget* box) {
            asked = static_cast<QMessageBox*>(box)->text();
            box->findChild<QAbstractButton*>(QStringLiteral("send_stop_btn"))->click();
        });
        if (rebound) {
            write_settings(unbound);
            QTRY_VERIFY_WITH_TIMEOUT(!live.com_ports().contains(QStringLiteral("3")), kPatience);
            write_settings(bound);
        } else {
            board.reset(); // the board's line ends, and its binding goes with it
            write_settings(unbound);
            QTRY_VERIFY_WITH_TIMEOUT(!live.com_ports().contains(QStringLiteral("3")), kPatience);
            board.emplace(); // back on the same pseudo-terminal, bound to nothing
            if (board->path() != node)
                QSKIP("the system gave the board's line back under another name");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), kPatience);
        QVERIFY2(asked.startsWith(QStringLiteral("A jog on COM 3 (%1), started at ").arg(device)),
                 qPrintable(asked));
        QCOMPARE(board->read_n(6), QByteArray("{CS31}"));
        board->write("[0]");
        QTRY_COMPARE_WITH_TIMEOUT(config->jog_notes(), QStringList(), kPatience);
    }

    // The port goes and comes back while its question is up: the question is not asked a
    // second time on top of the first, and Ask Later keeps the note.
    void a_question_up_is_not_asked_again() {
        QTemporaryDir links;
        set_device_folders({links.path()});
        Pty board;
        const QString device = links.path() + QStringLiteral("/ttyBOARD");
        QVERIFY(QFile::link(board.path(), device));
        config->bind(2, device);
        config->write("korvan.ini",
                      config->read("korvan.ini") + "[Com Port]\nport=1\nSettings=19200,n,8,1\n");
        {
            RunningJog jog;
            QVERIFY(jog.begin(2, device, QStringLiteral("cw"), QStringLiteral("korvan")));
            jog.leave();
        }
        start_app().form<splash>();
        LivePorts& live = application->live_ports();
        const auto replug = [&] {
            QFile::remove(device);
            QTRY_VERIFY_WITH_TIMEOUT(!live.com_ports().contains(QStringLiteral("2")), kPatience);
            QVERIFY(QFile::link(board.path(), device));
            QTRY_VERIFY_WITH_TIMEOUT(live.com_ports().contains(QStringLiteral("2")), kPatience);
        };
        int shown = -1;
        when_modal(QStringLiteral("left_over_jog_prompt"), [&](QWidget*) {
            replug();
            // Queued after the offer the return made: it runs once that offer is done,
            // or inside the second question's loop when one was opened.
            QTimer::singleShot(0, [&] {
                QList<QWidget*> prompts;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QStringLiteral("left_over_jog_prompt") && w->isVisible())
                        prompts << w;
                shown = int(prompts.size());
                for (QWidget* w : prompts)
                    w->findChild<QAbstractButton*>(QStringLiteral("ask_later_btn"))->click();
            });
        });
        replug();
        QTRY_VERIFY_WITH_TIMEOUT(shown >= 0, kPatience);
        QCOMPARE(shown, 1);
        QCOMPARE(config->jog_notes().size(), 1);
    }
};

QTEST_MAIN(TestLeftOverStops)
#include "test_left_over_stops.moc"

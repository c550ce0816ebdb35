// A jog left running whose device comes back while the program runs: the question is
// asked at once, and the stop goes to that device.
#include "core/jog_record.h"
#include "core/port_watch.h"
#include "gui/app.h"
#include "main/splash.h"
#include "support/rig.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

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
};

QTEST_MAIN(TestLeftOverStops)
#include "test_left_over_stops.moc"

// Port and reply faults met through the windows, for real: a second process holding
// the port, a user without permission, a device that vanishes, a board that answers
// late, garbage, binary bytes, no "]" or a flood. Each ends in one clear message or
// a bounded reply, and the window goes on working.
#include "gui/app.h"
#include "link/link.h"
#include "pc/pc_frm.h"
#include "support/rig.h"
#include "teach/teach_frm.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

QString label(QWidget* w, const char* name) {
    return w->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

} // namespace

class TestPortFaults : public WindowRig {
    Q_OBJECT

    pc_frm* pc() {
        pc_frm* w = application->form<pc_frm>();
        w->show();
        return w;
    }

  private slots:
    void init() { set_up("4\r\n"); }
    void cleanup() { tear_down(); }

    void port_faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("unbound number")
            << "unbound"
            << "COM 1 is not connected to any device. Choose a port in Setup > Comms Port.";
        QTest::newRow("missing device") << "missing"
                                        << "the device is not present";
        // "@": the holder's process id.
        QTest::newRow("busy: another process") << "busy"
                                               << "the port is in use by pid @ (flock).";
        QTest::newRow("board hung up before the send") << "gone"
                                                       << "the device is not present";
    }
    void port_faults() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        pc_frm* w = pc();
        QProcess holder;
        if (fault == "unbound")
            config->write("korvan.ini", "[Ports]\n");
        else if (fault == "missing")
            config->bind(1, "/dev/korvan-gone");
        else if (fault == "gone")
            pty->hang_up();
        else {
            // flock(1) holds the device the way a second copy of the program would.
            holder.start("flock",
                         {"-x", "-o", pty->path(), "sh", "-c", "echo held; exec sleep 60"});
            QVERIFY(holder.waitForReadyRead(korvan::test::kPatience)); // once it holds the lock
        }
        message.replace(u'@', QString::number(holder.processId()));
        MessageCatcher messages;
        click(w, "Command11"); // Update under Start Rate
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains(message), qPrintable(messages.texts[0]));
        QVERIFY(!application->com.PortOpen());
        if (fault == "busy") {
            // Once the other program lets go, the same button works.
            holder.kill();
            holder.waitForFinished();
            click(w, "Command11");
            QCOMPARE(messages.texts.size(), 1);
            application->link.plain_send(QStringLiteral("{CU}"));
            QCOMPARE(pty->read_until("{CU}"), QByteArray("{CI200}{CU}"));
        }
        QVERIFY(w->isVisible());
    }

    void permission_denied_for_an_ordinary_user() {
        // A pseudo-terminal belongs to its creator with mode 0600, like a serial device
        // a user is not in the group of: root sends as another user, and any other
        // user is kept out of their own by mode 0.
        QStringList command{QCoreApplication::applicationDirPath() + "/fault_sender", pty->path()};
        if (geteuid() == 0) {
            if (QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("as root, needs setpriv (util-linux) to run the send as another user");
            command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} +
                      command;
        } else {
            QVERIFY(::chmod(QFile::encodeName(pty->path()).constData(), 0) == 0);
        }
        QProcess p;
        p.start(command.takeFirst(), command);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        const QString said = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        if (said.isEmpty())
            QSKIP("this machine does not let root switch to another user");
        QCOMPARE(said, QStringLiteral("Cannot open COM 1 (%1): permission denied. Add your user to "
                                      "the 'dialout' group and log in again.")
                           .arg(pty->path()));
        // The program, let in again, sends a marker that must be the first thing that came.
        QVERIFY(::chmod(QFile::encodeName(pty->path()).constData(), S_IRUSR | S_IWUSR) == 0);
        application->link.plain_send(QStringLiteral("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
    }

    void reply_faults_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("gap_ms");       // between bytes; 0 all at once
        QTest::addColumn<QString>("rx_label"); // what "RX Data" shows
        QTest::addColumn<bool>("full_wait");   // the whole second passes
        QTest::newRow("none") << QByteArray() << 0 << "ERROR...." << true;
        QTest::newRow("garbage before")
            << QByteArray("zz#[1,0,0,0]") << 0 << "zz#[1,0,0,0]" << false;
        QTest::newRow("binary with NUL") << QByteArray("\x01\x00\xff[1]", 6) << 0
                                         << QString::fromLatin1("\x01\x00\xff[1]", 6) << false;
        QTest::newRow("no bracket") << QByteArray("[1,0") << 0 << "[1,0" << true;
        QTest::newRow("dribbled") << QByteArray("[1,1,1,1]") << 15 << "[1,1,1,1]" << false;
    }
    void reply_faults() {
        QFETCH(QByteArray, reply);
        QFETCH(int, gap_ms);
        QFETCH(QString, rx_label);
        QFETCH(bool, full_wait);
        pc_frm* w = pc();
        std::thread board([&] {
            if (pty->read_n(4) != "{CV}")
                return;
            for (char c : reply) {
                pty->write(QByteArray(1, c));
                if (gap_ms)
                    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            }
        });
        // A reply that ends early is taken at its "]": with a time-out longer than any
        // machine's pause, only a wait for the time-out reaches it. One that never ends
        // waits the whole second, and no more than a patient deadline.
        const int timeout_s = full_wait ? 1 : kPatience / 1000;
        application->link.rx_timeout = qint16(timeout_s);
        QElapsedTimer clock;
        clock.start();
        click(w, "Command17"); // Get Pin Status
        const qint64 took = clock.elapsed();
        board.join();
        QCOMPARE(label(w, "rx_lbl"), rx_label);
        const qint64 waited_ms = application->link.last_wait_us() / 1000;
        if (full_wait)
            QVERIFY2(waited_ms >= 950 && took < kPatience, qPrintable(QString::number(took)));
        else
            QVERIFY2(waited_ms < timeout_s * 1000, qPrintable(QString::number(waited_ms)));
    }

    void a_late_reply_is_not_taken_into_the_next_exchange() {
        pc_frm* w = pc();
        std::thread board([&] { pty->read_n(4); }); // no answer: the second passes
        click(w, "Command17");
        board.join();
        QCOMPARE(label(w, "rx_lbl"), QStringLiteral("ERROR...."));
        QVERIFY(wait_until([&] { return !pty->slave_open(); }));
        pty->write("[late]"); // nobody has the port open now
        board = std::thread([&] {
            if (pty->read_n(4) == "{CV}")
                pty->write("[0,1,0,1]");
        });
        click(w, "Command17");
        board.join();
        QCOMPARE(label(w, "rx_lbl"), QStringLiteral("[0,1,0,1]"));
    }

    void an_endless_flood_stays_bounded() {
        pc_frm* w = pc();
        std::atomic<bool> stop{false};
        std::thread board([&] {
            pty->read_n(4);
            const QByteArray junk(4096, '7');
            while (!stop)
                if (::write(pty->master(), junk.constData(), size_t(junk.size())) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        click(w, "Command17");
        stop = true;
        board.join();
        QCOMPARE(application->link.rx_data.size(), Link::kMaxReply);
        QVERIFY(w->isVisible());
    }

    void hang_up_during_a_jog_is_reported_at_the_release() {
        teach_frm* t = application->form<teach_frm>();
        t->show();
        auto* cw = t->findChild<QPushButton*>("CCW_cmd"); // captioned "CW"
        QTest::mousePress(cw, Qt::LeftButton);
        QCOMPARE(pty->read_n(6), QByteArray("{CS32}"));
        pty->hang_up(); // the adapter is pulled while the motor turns
        MessageCatcher messages;
        QElapsedTimer clock;
        clock.start();
        QTest::mouseRelease(cw, Qt::LeftButton);
        QVERIFY(clock.elapsed() < kPatience); // nothing waits for ever
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains("not present") ||
                     messages.texts[0].contains("disconnected"),
                 qPrintable(messages.texts[0]));
        QVERIFY(t->isVisible());
    }
};

QTEST_MAIN(TestPortFaults)
#include "test_port_faults.moc"

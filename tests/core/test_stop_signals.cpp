// SIGINT, SIGTERM and SIGHUP reach the program as a Qt signal on its own thread, in
// this process and in a real child process, and a program that never gets back to
// its loop can still be ended.
#include "core/stop_signals.h"

#include "support/fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <thread>

using korvan::StopSignals;

namespace {
// SIGQUIT and a few others end a process with a core file; none is wanted here.
void no_core_file() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}
} // namespace

class TestStopSignals : public QObject {
    Q_OBJECT

    QString probe() const {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/stop_signals_probe");
    }
    static bool read_line(QProcess& p, QByteArray* line) {
        QElapsedTimer clock;
        clock.start();
        while (!p.canReadLine()) {
            if (clock.elapsed() > korvan::test::kPatience ||
                !p.waitForReadyRead(int(korvan::test::kPatience - clock.elapsed())))
                return false;
        }
        *line = p.readLine().trimmed();
        return true;
    }

  private slots:
    void in_this_process() {
        // A fourth signal would end the test: three are heard here, the last a marker.
        StopSignals* s = StopSignals::install(4);
        QVERIFY(s);
        QCOMPARE(StopSignals::install(), s);
        QCOMPARE(StopSignals::instance(), s);
        QCOMPARE(StopSignals::count(), 0);
        QCOMPARE(StopSignals::first(), 0);
        QSignalSpy spy(s, &StopSignals::received);
        Qt::HANDLE main_thread = QThread::currentThreadId();
        Qt::HANDLE seen_on = nullptr;
        QStringList done;
        connect(s, &StopSignals::received, this, [&] {
            seen_on = QThread::currentThreadId();
            done << QStringLiteral("received");
        });
        // Added out of order; the board is stopped before work is saved, each once,
        // before the program hears of the signal. A replaced or removed hook never runs.
        using Stage = StopSignals::Stage;
        StopSignals::add_hook("save", Stage::SaveWork,
                              [&](int n) { done << "save " + QString::number(n); });
        StopSignals::add_hook("stop", Stage::StopBoard,
                              [&](int) { done << QStringLiteral("old stop"); });
        StopSignals::add_hook("stop", Stage::StopBoard,
                              [&](int n) { done << "stop " + QString::number(n); });
        StopSignals::add_hook("gone", Stage::StopBoard,
                              [&](int) { done << QStringLiteral("gone"); });
        StopSignals::remove_hook("gone");
        // From another thread, as a signal may land on any thread of the process.
        std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, korvan::test::kPatience);
        QCOMPARE(spy[0][0].toInt(), SIGTERM);
        QCOMPARE(seen_on, main_thread);
        ::raise(SIGINT);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, korvan::test::kPatience);
        QCOMPARE(spy[1][0].toInt(), SIGINT);
        QCOMPARE(done, (QStringList{"stop 15", "save 15", "received", "received"}));
        QCOMPARE(StopSignals::count(), 2);
        QCOMPARE(StopSignals::first(), SIGTERM);
        // Nothing more arrives on its own: the next the program hears is a marker signal.
        ::raise(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 3, korvan::test::kPatience);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy[2][0].toInt(), SIGHUP);
        QCOMPARE(done.size(), 5); // the hooks ran for the first signal only
    }

    // Ctrl-\'s SIGQUIT, SIGUSR1 and the other signals that would end it are heard like SIGINT.
    void a_child_process_hears_each_and_ends_by_the_first_data() {
        QTest::addColumn<int>("signo");
        for (int signo : {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                          SIGXFSZ, SIGPWR, SIGPIPE, SIGIO, SIGSTKFLT, SIGRTMIN, SIGRTMAX})
            QTest::newRow(qPrintable(StopSignals::name(signo))) << signo;
    }
    void a_child_process_hears_each_and_ends_by_the_first() {
        QFETCH(int, signo);
        QProcess p;
        p.setChildProcessModifier(no_core_file);
        p.start(probe(), {});
        QVERIFY(p.waitForStarted());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("ready"));
        ::kill(pid_t(p.processId()), signo);
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QStringLiteral("received %1 count 1 first %1").arg(signo).toLatin1());
        // On SIGHUP the probe ends itself the way the first signal would have.
        ::kill(pid_t(p.processId()), SIGHUP);
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QStringLiteral("received 1 count 2 first %1").arg(signo).toLatin1());
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), signo);
    }

    void a_stuck_child_ends_at_the_limit() {
        QProcess p;
        p.start(probe(), {QStringLiteral("stuck")});
        QVERIFY(p.waitForStarted());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("ready"));
        // Heard, but never handled: the probe's limit is three.
        for (int i = 0; i < 2; ++i) {
            ::kill(pid_t(p.processId()), SIGTERM);
            QVERIFY(!p.waitForFinished(200));
        }
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), SIGTERM);
    }

    void an_ignored_signal_stays_ignored() {
        // A parent that ignores SIGHUP (nohup) passes that on; the probe keeps it.
        QProcess p;
        p.setProgram(QStringLiteral("/usr/bin/nohup"));
        p.setArguments({probe()});
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        QVERIFY(p.waitForStarted());
        QByteArray line;
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("ready"));
        ::kill(pid_t(p.processId()), SIGHUP);
        QVERIFY(!p.waitForFinished(300));
        QCOMPARE(p.bytesAvailable(), 0);
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(read_line(p, &line));
        QCOMPARE(line, QByteArray("received 15 count 1 first 15"));
        p.kill();
        p.waitForFinished(korvan::test::kPatience);
    }
};

QTEST_GUILESS_MAIN(TestStopSignals)
#include "test_stop_signals.moc"

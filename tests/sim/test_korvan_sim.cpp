// korvan-sim as a program: its binding in the settings file, given back however it
// ends, its log, and each of its flags, seen from the program's side of the line.
// A few of the flags wait out the link's one-second time-out, hence a few seconds.
#include "core/settings_file.h"
#include "link/link.h"
#include "support/fixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace korvan;
using korvan::test::TempConfig;

namespace {

// korvan-sim started as a child process in the test's configuration folder.
class Sim {
  public:
    explicit Sim(const QStringList& args) {
        proc.setProgram(QStringLiteral(KORVAN_SIM));
        proc.setArguments(args);
        proc.start();
    }
    ~Sim() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(korvan::test::kPatience);
        }
    }

    // Waits for a line of its output that matches; returns the match.
    QRegularExpressionMatch wait_for(const QString& pattern, int ms = korvan::test::kPatience) {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer clock;
        clock.start();
        while (true) {
            const auto m = re.match(out);
            if (m.hasMatch() || clock.elapsed() > ms)
                return m;
            proc.waitForReadyRead(50);
            out += QString::fromLocal8Bit(proc.readAllStandardOutput());
        }
    }
    // The device it serves once it has bound port `port`.
    QString started_as(int port) {
        return wait_for(QStringLiteral("^korvan-sim: COM %1 on (\\S+) ").arg(port)).captured(1);
    }
    bool end_with(int signal) {
        ::kill(pid_t(proc.processId()), signal);
        if (!proc.waitForFinished(korvan::test::kPatience))
            return false;
        out += QString::fromLocal8Bit(proc.readAllStandardOutput());
        return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    }

    QProcess proc;
    QString out;
};

// One exchange through the program's link with the port bound as `port`.
QString ask(int port, const QString& command, PortFailure* failure = nullptr) {
    SerialPort com(bound_device);
    com.setCommPort(port);
    Link link(com);
    NoEcho echo;
    try {
        link.query(command, echo, true);
    } catch (const PortError& e) {
        if (failure)
            *failure = e.failure();
        return QStringLiteral("(failed)");
    }
    return link.rx_data;
}

} // namespace

class TestKorvanSim : public QObject {
    Q_OBJECT

  private slots:
    void help_names_every_flag() {
        QProcess p;
        p.start(QStringLiteral(KORVAN_SIM), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
        for (const char* flag :
             {"--bind", "--set-port", "--log", "--pins", "--limits", "--no-reply", "--delay",
              "--split", "--garbage", "--no-bracket", "--flood", "--hang-up"})
            QVERIFY2(help.contains(QLatin1String(flag)), flag);
    }

    void wrong_arguments_are_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("port 0") << QStringList{"--bind", "0"};
        QTest::newRow("port too big") << QStringList{"--bind", "32768"};
        QTest::newRow("port not a number") << QStringList{"--bind", "COM3"};
        QTest::newRow("set-port alone") << QStringList{"--set-port"};
        QTest::newRow("negative delay") << QStringList{"--delay", "-5", "--bind", "1"};
        QTest::newRow("split not a number") << QStringList{"--split", "x", "--bind", "1"};
        QTest::newRow("pins") << QStringList{"--pins", "012", "--bind", "1"};
        QTest::newRow("limits upside down") << QStringList{"--limits", "50,-50", "--bind", "1"};
        QTest::newRow("unknown flag") << QStringList{"--fast", "--bind", "1"};
    }
    void wrong_arguments_are_refused() {
        QFETCH(QStringList, args);
        TempConfig config;
        QProcess p;
        p.start(QStringLiteral(KORVAN_SIM), args);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(!p.readAllStandardError().isEmpty());
        QVERIFY(!QFile::exists(settings_path())); // nothing bound
    }

    // Bound while it runs, and the file exactly as before once it ends, however it
    // is told to end.
    void binding_is_given_back_at_the_end_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void binding_is_given_back_at_the_end() {
        QFETCH(int, signal);
        TempConfig config;
        const QByteArray before = "[Com Port]\r\nport=7\r\n[Ports]\r\n2=/dev/ttyS0\r\n; a note\r\n";
        config.write(QStringLiteral("korvan.ini"), before);
        Sim sim({QStringLiteral("--bind"), QStringLiteral("7"), QStringLiteral("--log")});
        const QString device = sim.started_as(7);
        QVERIFY2(device.startsWith(QStringLiteral("/dev/pts/")), qPrintable(sim.out));
        QCOMPARE(bound_device(7), std::optional(device));
        QCOMPARE(bound_device(2), std::optional(QStringLiteral("/dev/ttyS0")));

        QCOMPARE(ask(7, QStringLiteral("{CU}")), QStringLiteral("[0,200,600,5,0,1]"));
        QVERIFY(sim.wait_for(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d <- \\{CU\\}$"))
                    .hasMatch());
        QVERIFY(sim.wait_for(QStringLiteral(
                                 "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d -> \\[0,200,600,5,0,1\\]$"))
                    .hasMatch());

        QVERIFY(sim.end_with(signal));
        QCOMPARE(config.read(QStringLiteral("korvan.ini")), before);
        QVERIFY(sim.out.contains(QStringLiteral("COM 7 released")));
    }

    // A number bound to another device is borrowed and given back.
    void a_bound_number_is_borrowed() {
        TempConfig config;
        config.bind(3, QStringLiteral("/dev/ttyUSB0"));
        Sim sim({QStringLiteral("--bind"), QStringLiteral("3")});
        const QString device = sim.started_as(3);
        QCOMPARE(bound_device(3), std::optional(device));
        QVERIFY(sim.wait_for(QStringLiteral("was bound to /dev/ttyUSB0")).hasMatch());
        QVERIFY(sim.end_with(SIGTERM));
        QCOMPARE(bound_device(3), std::optional(QStringLiteral("/dev/ttyUSB0")));
    }

    // A binding left by a board that was killed (its pseudo-terminal is gone) does
    // not hold its number, and is not brought back.
    void a_stale_binding_is_reused() {
        TempConfig config;
        config.bind(1, QStringLiteral("/dev/pts/999999"));
        Sim sim({QStringLiteral("--bind"), QStringLiteral("auto")});
        QVERIFY(!sim.started_as(1).isEmpty());
        QVERIFY(sim.end_with(SIGTERM));
        QCOMPARE(bound_device(1), std::nullopt);
    }

    // --bind auto takes the lowest free number and makes it the program's port when
    // none is stored, as --set-port does for any number.
    void lowest_free_number_and_the_program_port_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stored_port");
        QTest::addColumn<QString>("port_after");
        const QStringList set_port{"--bind", "auto", "--set-port"};
        QTest::newRow("no port stored") << set_port << QString() << QStringLiteral("2");
        QTest::newRow("a port stored") << set_port << QStringLiteral("5") << QStringLiteral("5");
        QTest::newRow("auto, no port stored")
            << QStringList{"--bind", "auto"} << QString() << QStringLiteral("2");
        QTest::newRow("auto, a port stored")
            << QStringList{"--bind", "auto"} << QStringLiteral("5") << QStringLiteral("5");
        QTest::newRow("a number, no port stored")
            << QStringList{"--bind", "2"} << QString() << QString();
    }
    void lowest_free_number_and_the_program_port() {
        QFETCH(QStringList, args);
        QFETCH(QString, stored_port);
        QFETCH(QString, port_after);
        TempConfig config;
        config.bind(1, QStringLiteral("/dev/ttyS0"));
        config.bind(3, QStringLiteral("/dev/ttyS1"));
        if (!stored_port.isEmpty())
            write_profile_strings(kComPortSection, {{QStringLiteral("port"), stored_port}},
                                  nullptr);
        Sim sim(args);
        const QString device = sim.started_as(2);
        QCOMPARE(bound_device(2), std::optional(device));
        QCOMPARE(profile_string(kComPortSection, QStringLiteral("port")), port_after);
        QVERIFY(sim.end_with(SIGTERM));
        QCOMPARE(bound_device(2), std::nullopt);
        QCOMPARE(profile_string(kComPortSection, QStringLiteral("port")), port_after);
    }

    // After hanging up the board comes back on a new line and moves its binding.
    void hang_up_moves_the_binding() {
        TempConfig config;
        Sim sim({QStringLiteral("--bind"), QStringLiteral("4"), QStringLiteral("--hang-up")});
        const QString first = sim.started_as(4);
        PortFailure failure = PortFailure::Other;
        QCOMPARE(ask(4, QStringLiteral("{CU}"), &failure), QStringLiteral("(failed)"));
        QCOMPARE(failure, PortFailure::Disconnected);
        const QString second =
            sim.wait_for(QStringLiteral("^korvan-sim: COM 4 now on (\\S+)$")).captured(1);
        // A new pseudo-terminal, which the kernel may give the number the old one had.
        QVERIFY2(!second.isEmpty(), qPrintable(sim.out));
        QVERIFY(!first.isEmpty());
        QCOMPARE(bound_device(4), std::optional(second));
        QVERIFY(sim.end_with(SIGTERM));
        QCOMPARE(bound_device(4), std::nullopt);
    }

    // Each flag as the program's link meets it.
    void flags_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("reply"); // to {CV}
        QTest::newRow("pins") << QStringList{"--pins", "0110"} << "[0,1,1,0]";
        QTest::newRow("limits") << QStringList{"--limits", "0,10"} << "[1,0,0,0]";
        QTest::newRow("garbage") << QStringList{"--garbage", "##"} << "##[0,0,0,0]";
        QTest::newRow("delay") << QStringList{"--delay", "200"} << "[0,0,0,0]";
        QTest::newRow("split") << QStringList{"--split", "10"} << "[0,0,0,0]";
        // Each of these waits out the one-second time-out.
        QTest::newRow("no bracket") << QStringList{"--no-bracket"} << "[0,0,0,0";
        QTest::newRow("no reply") << QStringList{"--no-reply"} << "";
        QTest::newRow("flood") << QStringList{"--flood"} << "(4096 bytes)";
    }
    void flags() {
        QFETCH(QStringList, flags);
        QFETCH(QString, reply);
        TempConfig config;
        Sim sim(flags + QStringList{"--bind", "6"});
        QVERIFY(!sim.started_as(6).isEmpty());
        QElapsedTimer clock;
        clock.start();
        QString got = ask(6, QStringLiteral("{CV}"));
        if (got.size() == Link::kMaxReply)
            got = QStringLiteral("(4096 bytes)");
        QCOMPARE(got, reply);
        if (flags.first() == u"--delay")
            QVERIFY(clock.elapsed() >= 190);
        if (flags.first() == u"--split")
            QVERIFY(clock.elapsed() >= 80);
        QVERIFY(sim.end_with(SIGTERM));
    }

    // Input pins typed on the simulator's terminal.
    void console_sets_pins() {
        TempConfig config;
        Sim sim({QStringLiteral("--bind"), QStringLiteral("8")});
        QVERIFY(!sim.started_as(8).isEmpty());
        sim.proc.write("ip3 1\nip1 1\nip1 0\n");
        QVERIFY(sim.wait_for(QStringLiteral("inputs 1010[\\s\\S]*inputs 0010")).hasMatch());
        QCOMPARE(ask(8, QStringLiteral("{CV}")), QStringLiteral("[0,0,1,0]"));
        QVERIFY(sim.end_with(SIGTERM));
    }
};

QTEST_GUILESS_MAIN(TestKorvanSim)
#include "test_korvan_sim.moc"

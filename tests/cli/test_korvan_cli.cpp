// korvan-cli as a user or a script meets it: the bytes each command puts on the line,
// what it prints, and its exit status, against a pseudo-terminal or the simulated
// board. A few cases wait out the one-second reply time-out, hence a few seconds.
#include "core/sequence_file.h"
#include "core/settings_file.h"
#include "link/serial_port.h"
#include "sim/pty_board.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;
using korvan::sim::PtyBoard;
using korvan::test::Pty;
using korvan::test::TempConfig;

namespace {

struct Run {
    int exit = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

Run cli(const QStringList& args, int ms = 10000) {
    QProcess p;
    p.start(QStringLiteral(KORVAN_CLI), args);
    Run r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The simulated board bound as COM 1, with every command it receives recorded.
class Board {
  public:
    explicit Board(const TempConfig& config) {
        board.on_log([this](const QString& line) {
            std::lock_guard lock(mutex);
            if (line.startsWith(QStringLiteral("<- ")))
                received << line.mid(3);
        });
        board.start();
        config.bind(1, board.slave_path());
    }
    QStringList commands() {
        std::lock_guard lock(mutex);
        return received;
    }
    bool wait_for(const QString& command, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!commands().contains(command)) {
            if (clock.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    PtyBoard board;
    std::mutex mutex;
    QStringList received;
};

} // namespace

class TestKorvanCli : public QObject {
    Q_OBJECT

  private slots:
    // Each command's bytes, exactly, on the stored port, on -p and on --device.
    void bytes_on_the_line_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("bytes");
        const QStringList p{"-p", "2"};
        QTest::newRow("stored port") << QStringList{"mode", "pc"} << QByteArray("{CS0}");
        QTest::newRow("device") << QStringList{"--device", "@", "mode", "pc"}
                                << QByteArray("{CS0}");
        QTest::newRow("mode pulse") << p + QStringList{"mode", "pulse"} << QByteArray("{CS1}");
        QTest::newRow("mode pot") << p + QStringList{"mode", "pot"} << QByteArray("{CS21}");
        QTest::newRow("mode teach") << p + QStringList{"mode", "teach"} << QByteArray("{CS30}");
        QTest::newRow("demo on") << p + QStringList{"demo", "on"} << QByteArray("{CD1}");
        QTest::newRow("demo off") << p + QStringList{"demo", "off"} << QByteArray("{CD0}");
        QTest::newRow("run IE") << p + QStringList{"run", "IE", "-250"} << QByteArray("{IE-250}");
        QTest::newRow("run id, blanks")
            << p + QStringList{"run", "id", " -500 "} << QByteArray("{ID-500}");
        QTest::newRow("run IN") << p + QStringList{"run", "IN"} << QByteArray("{IN}");
        QTest::newRow("run all, IN without steps")
            << p +
                   QStringList{
                       "run", "IN", "", "--start=200", "--max=600", "--ramp=5", "--step-mode=half"}
            << QByteArray("{IN,200,600,5,2}");
        QTest::newRow("run all, half")
            << p + QStringList{"run", "IM",     "2000", "--start",     "200", "--max",
                               "600", "--ramp", "5",    "--step-mode", "half"}
            << QByteArray("{IM2000,200,600,5,2}");
        QTest::newRow("run all, full") << p + QStringList{"run",
                                                          "IE",
                                                          "2000",
                                                          "--start=200",
                                                          "--max=600",
                                                          "--ramp=5",
                                                          "--step-mode=full"}
                                       << QByteArray("{IE2000,200,600,5,0}");
        QTest::newRow("set start")
            << p + QStringList{"set", "start", "350"} << QByteArray("{CI350}");
        QTest::newRow("set max") << p + QStringList{"set", "max", "600"} << QByteArray("{CA600}");
        QTest::newRow("set ramp") << p + QStringList{"set", "ramp", "5"} << QByteArray("{CB5}");
        QTest::newRow("set step-mode half")
            << p + QStringList{"set", "step-mode", "half"} << QByteArray("{CC2}");
        QTest::newRow("set step-mode wave")
            << p + QStringList{"set", "step-mode", "wave"} << QByteArray("{CC1}");
        QTest::newRow("set power on")
            << p + QStringList{"set", "power", "on"} << QByteArray("{CP1}");
        QTest::newRow("set power off")
            << p + QStringList{"set", "power", "off"} << QByteArray("{CP0}");
        QTest::newRow("pot 270") << p + QStringList{"pot", "270"} << QByteArray("{CS21}");
        QTest::newRow("pot 720") << p + QStringList{"pot", "720"} << QByteArray("{CS22}");
        QTest::newRow("pot voltage") << p + QStringList{"pot", "voltage"} << QByteArray("{CS23}");
        QTest::newRow("play") << p + QStringList{"play"} << QByteArray("{CG2}");
        QTest::newRow("send") << p + QStringList{"send", "{XY1}"} << QByteArray("{XY1}");
    }
    void bytes_on_the_line() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, bytes);
        TempConfig config;
        Pty line;
        config.bind(2, line.path());
        write_profile_strings(kComPortSection,
                              {{QStringLiteral("settings"), QStringLiteral("19200,n,8,1")},
                               {QStringLiteral("port"), QStringLiteral("2")}},
                              nullptr);
        args.replaceInStrings(QStringLiteral("@"), line.path());
        const QByteArray before = config.read(QStringLiteral("korvan.ini"));
        const Run r = cli(args);
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(line.read_quiet(), bytes);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(config.read(QStringLiteral("korvan.ini")), before); // nothing written
    }

    // A command line that is wrong sends nothing, before the port is even looked at.
    void usage_errors_send_nothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said"); // what the message must say, if anything
        const QStringList all{"--start", "200", "--max",       "600",
                              "--ramp",  "5",   "--step-mode", "half"};
        QTest::newRow("no command") << QStringList{} << QByteArray();
        QTest::newRow("unknown command") << QStringList{"fly"} << QByteArray();
        QTest::newRow("unknown mode") << QStringList{"mode", "fast"} << QByteArray();
        QTest::newRow("unknown code") << QStringList{"run", "XX", "1"} << QByteArray();
        QTest::newRow("code with a blank") << QStringList{"run", " IE", "1"} << QByteArray();
        QTest::newRow("steps missing") << QStringList{"run", "IE"} << QByteArray();
        QTest::newRow("steps empty")
            << QStringList{"run", "IE", ""} << QByteArray("steps is empty");
        QTest::newRow("steps the command would drop")
            << QStringList{"run", "IN", "5"} << QByteArray("IN takes no step count");
        QTest::newRow("steps shown, never sent")
            << QStringList{"run", "CQ", "100"} << QByteArray("CQ takes no step count");
        QTest::newRow("all without ramp")
            << QStringList{"run", "IE", "1", "--start", "1", "--max", "2", "--step-mode", "half"}
            << QByteArray();
        QTest::newRow("all, steps empty")
            << QStringList{"run", "IE", ""} + all << QByteArray("steps is empty");
        QTest::newRow("all, commas in a rate")
            << QStringList{"run", "IM",     "0", "--start",     "100,9000,1,2", "--max",
                           "600", "--ramp", "5", "--step-mode", "half"}
            << QByteArray("--start \"100,9000,1,2\" holds a comma");
        QTest::newRow("brace in a value")
            << QStringList{"set", "start", "1}{CS1"} << QByteArray("holds a brace");
        QTest::newRow("comma in a value")
            << QStringList{"set", "start", "5,6"} << QByteArray("holds a comma");
        QTest::newRow("line break in a value")
            << QStringList{"set", "ramp", "5\n"} << QByteArray("holds a line break");
        QTest::newRow("empty value") << QStringList{"set", "max", ""} << QByteArray("is empty");
        QTest::newRow("option of another command")
            << QStringList{"mode", "pc", "--for", "1"} << QByteArray();
        QTest::newRow("port 0") << QStringList{"-p", "0", "mode", "pc"} << QByteArray();
        QTest::newRow("bad settings")
            << QStringList{"--settings", "19200,x,8,1", "mode", "pc"} << QByteArray();
        QTest::newRow("unbound too") << QStringList{"-p", "9", "mode", "fast"} << QByteArray();
    }
    void usage_errors_send_nothing() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, 2);
        QVERIFY(!r.err.isEmpty());
        QVERIFY2(r.err.contains(said), r.err.constData());
        QVERIFY(line.read_quiet().isEmpty());
    }

    void status_json() {
        TempConfig config;
        Board board(config);
        QCOMPARE(cli({"-p", "1", "set", "start", "350"}).exit, 0);
        QCOMPARE(cli({"-p", "1", "set", "step-mode", "half"}).exit, 0);
        const Run r = cli({"-p", "1", "--json", "status"});
        QVERIFY2(r.exit == 0, r.err.constData());
        const QJsonObject j = r.json();
        QCOMPARE(j["command"].toString(), QStringLiteral("status"));
        QCOMPARE(j["exit"].toInt(), 0);
        QCOMPARE(j["location"].toString(), QStringLiteral("0"));
        QCOMPARE(j["start_rate"].toString(), QStringLiteral("350"));
        QCOMPARE(j["final_rate"].toString(), QStringLiteral("600"));
        QCOMPARE(j["acceleration"].toString(), QStringLiteral("5"));
        QCOMPARE(j["step_mode"].toString(), QStringLiteral("Half"));
        QCOMPARE(j["rest_state"].toString(), QStringLiteral("Power On"));
        QCOMPARE(j["raw"].toString(), QStringLiteral("[0,350,600,5,2,1]"));
        QCOMPARE(j["sent"].toArray(), QJsonArray{QStringLiteral("{CU}")});
        QCOMPARE(board.commands(), (QStringList{"{CI350}", "{CC2}", "{CU}"}));

        const Run plain = cli({"-p", "1", "status"});
        QVERIFY(plain.out.contains("Step Mode (Full, Half, Wave)        Half\n"));
        QVERIFY(plain.out.contains("Raw Data From Korvan                [0,350,600,5,2,1]\n"));
    }

    // Ended by a signal, or by its time: exactly one stop, and the position printed.
    void jog_sends_one_stop_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal"); // 0: none
        QTest::addColumn<int>("exit");
        QTest::newRow("Ctrl-C") << QStringList{"jog", "cw"} << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << QStringList{"jog", "ccw"} << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << QStringList{"jog", "cw"} << int(SIGHUP) << 129;
        QTest::newRow("--for") << QStringList{"jog", "cw", "--for", "0.3"} << 0 << 0;
    }
    void jog_sends_one_stop() {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(int, exit);
        TempConfig config;
        Board board(config);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1", "--json"} + args);
        const QString start =
            args[1] == u"cw" ? QStringLiteral("{CS32}") : QStringLiteral("{CS33}");
        QVERIFY(board.wait_for(start));
        QTest::qWait(200); // the motor turns a little
        if (signal)
            ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(board.commands(), (QStringList{start, "{CS31}"}));
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        qint64 at = 0;
        board.board.with_model([&](sim::BoardModel& m) { at = m.location(); });
        QVERIFY(at != 0);
        QCOMPARE(j["position"].toString(), QString::number(at));
        QCOMPARE(j["sent"].toArray().size(), 2);
    }

    // A second Ctrl-C while the stop waits for its answer cuts the wait short; the stop
    // still goes once.
    void second_ctrl_c_hurries() {
        TempConfig config;
        Board board(config);
        sim::Faults late;
        late.delay_ms = 3000;
        board.board.set_faults(late);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "--timeout", "10", "jog", "cw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(board.wait_for(QStringLiteral("{CS31}")));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
    }

    void port_failures_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message");
        QTest::newRow("unbound") << "unbound" << 3
                                 << "COM 9 is not connected to any device. Choose a port in "
                                    "Setup > Comms Port.";
        QTest::newRow("missing") << "missing" << 3 << "the device is not present";
        QTest::newRow("busy") << "busy" << 3 << "the port is in use by another program.";
        QTest::newRow("no port stored") << "none stored" << 3 << "No port is stored in";
        QTest::newRow("stored port not a number")
            << "bad stored" << 4 << "\"x\" is not a port number";
    }
    void port_failures() {
        QFETCH(QString, how);
        QFETCH(int, exit);
        QFETCH(QString, message);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        config.bind(2, QStringLiteral("/dev/korvan-no-such-device"));
        QStringList args{"--json", "mode", "pc"};
        SerialPort holder(bound_device);
        if (how == u"unbound")
            args = QStringList{"-p", "9"} + args;
        else if (how == u"missing")
            args = QStringList{"-p", "2"} + args;
        else if (how == u"busy") {
            args = QStringList{"-p", "1"} + args;
            holder.setCommPort(1);
            holder.setPortOpen(true); // the program in the middle of an exchange
        } else if (how == u"bad stored")
            write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("x")}},
                                  nullptr);
        const Run r = cli(args);
        QCOMPARE(r.exit, exit);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1); // one line
        QCOMPARE(r.json()["exit"].toInt(), exit);
        QVERIFY(!r.json()["error"].toObject()["message"].toString().isEmpty());
        QVERIFY(line.read_quiet().isEmpty());
    }

    // A board that does not answer where a reply is awaited: exit 1 after the time-out.
    void no_answer_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("status") << QStringList{"status"} << QByteArray("{CU}")
                                << QByteArray("No Valid Data Available From Korvan");
        QTest::newRow("pins") << QStringList{"pins"} << QByteArray("{CV}")
                              << QByteArray("did not answer {CV} within 1 s");
        QTest::newRow("send --reply") << QStringList{"send", "{CV}", "--reply"}
                                      << QByteArray("{CV}") << QByteArray("did not answer {CV}");
        QTest::newRow("jog") << QStringList{"jog", "cw", "--for", "0.1"}
                             << QByteArray("{CS32}{CS31}") << QByteArray("did not answer {CS31}");
    }
    void no_answer() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, message);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        QElapsedTimer clock;
        clock.start();
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, 1);
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(line.read_quiet(), bytes);
    }

    // The stored port is marked; numbers and paths as the Comms Port window has them.
    void ports_json() {
        TempConfig config;
        Pty a, b;
        config.bind(3, a.path());
        config.bind(5, b.path());
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("5")}},
                              nullptr);
        const Run r = cli({"--json", "ports"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["stored_port"].toInt(), 5);
        QMap<int, QJsonObject> by_number;
        for (const QJsonValue& v : j["ports"].toArray())
            by_number[v["number"].toInt()] = v.toObject();
        QCOMPARE(by_number[3]["device"].toString(), a.path());
        QCOMPARE(by_number[3]["stored"].toBool(), false);
        QCOMPARE(by_number[5]["path"].toString(), b.path());
        QCOMPARE(by_number[5]["stored"].toBool(), true);
        QVERIFY(by_number[5]["stable_name"].isNull());

        const Run plain = cli({"ports"});
        QVERIFY(plain.out.contains(("* COM 5    " + b.path() + "\n").toUtf8()));
    }

    // Three lines, three {CE...} in order, half a second apart (so this takes 1.5 s);
    // plain progress lines when stderr is not a terminal.
    void upload_sends_every_line_in_order() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(file,
                                    {{"IE", "1000", "200", "600", "5", "0", "20"},
                                     {"IN", "", "200", "600", "5", "2", "0"},
                                     {"ID", "-250", "100", "300", "8", "1", "5"}},
                                    nullptr));
        QElapsedTimer clock;
        clock.start();
        const Run r = cli({"-p", "1", "--json", "upload", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QVERIFY(clock.elapsed() >= 1500);
        const QStringList sent{"{CE1,3,2,1000,200,600,5,20,0}", "{CE2,3,9,,200,600,5,0,2}",
                               "{CE3,3,1,-250,100,300,8,5,1}"};
        QCOMPARE(board.commands(), sent);
        QCOMPARE(r.json()["lines_sent"].toInt(), 3);
        QCOMPARE(r.json()["sent"].toArray().size(), 3);
        QCOMPARE(r.err.count("upload: line "), 3);
        QVERIFY(r.err.contains("upload: line 3/3 sent {CE3,3,1,-250,100,300,8,5,1}"));
    }

    void upload_ended_by_ctrl_c_after_the_line_in_progress() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        const SequenceLine line{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {line, line, line}, nullptr));
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "upload", file});
        QVERIFY(board.wait_for(QStringLiteral("{CE1,3,2,1000,200,600,5,20,0}")));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(board.commands().size(), 1);
        QVERIFY(p.readAllStandardError().contains("after line 1 of 3"));
    }

    void bad_sequence_file_data() {
        QTest::addColumn<QByteArray>("text"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a sequence file") << QByteArray("hello\n");
    }
    void bad_sequence_file() {
        QFETCH(QByteArray, text);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const QString file = config.dir() + QStringLiteral("/bad.kseq");
        if (!text.isEmpty())
            config.write(QStringLiteral("bad.kseq"), text);
        const Run r = cli({"-p", "1", "upload", file});
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains("bad.kseq"), r.err.constData());
        QVERIFY(line.read_quiet().isEmpty());
    }

    // A field of a sequence file goes into a {CE...} command as it is: a brace there
    // would end the line's command early and slip another one (a jog, say) onto the
    // line, a comma would move every later field. An unknown code or an empty field
    // would send the board a line nobody wrote. Such a file is refused before anything
    // is sent, naming the line and the field.
    void sequence_file_field_that_would_break_the_command_data() {
        QTest::addColumn<QStringList>("fields"); // code, steps, start, max, ramp, mode, dwell
        QTest::addColumn<QString>("said");
        auto line = [](int at, const QString& value) {
            QStringList f{"IE", "1000", "200", "600", "5", "0", "20"};
            f[at] = value;
            return f;
        };
        QTest::newRow("a second command") << line(1, "1}{CS32}{CE2")
                                          << "Steps: the field holds "
                                             "a brace";
        QTest::newRow("opening brace") << line(6, "20}{CS32}{CE9")
                                       << "Dwell: the field holds a "
                                          "brace";
        QTest::newRow("comma") << line(1, "1,000") << "Steps: the field holds a comma";
        QTest::newRow("line break") << line(2, "1\n0")
                                    << "Start Rate: the field holds a line "
                                       "break";
        QTest::newRow("NUL") << line(4, QStringLiteral("1") + QChar(u'\0'))
                             << "Ramp Factor: the field holds a control character";
        QTest::newRow("beyond Latin-1")
            << line(3, "1\u20ac") << "Max Rate: the field holds a character beyond ASCII";
        QTest::newRow("code in small letters") << line(0, "ie")
                                               << "unknown instruction code "
                                                  "\"ie\"";
        QTest::newRow("code after a blank") << line(0, " IE")
                                            << "unknown instruction code "
                                               "\" IE\"";
        QTest::newRow("unknown code") << line(0, "XX") << "unknown instruction code \"XX\"";
        QTest::newRow("empty rate") << line(2, "") << "Start Rate: the field is empty";
        QTest::newRow("empty steps where they count") << line(1, "")
                                                      << "Steps: the field is "
                                                         "empty";
    }
    void sequence_file_field_that_would_break_the_command() {
        QFETCH(QStringList, fields);
        QFETCH(QString, said);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const QString file = config.dir() + QStringLiteral("/odd.kseq");
        QVERIFY(write_sequence_file(
            file,
            {{"IE", "1000", "200", "600", "5", "0", "20"},
             {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]}},
            nullptr));
        const Run r = cli({"-p", "1", "--json", "upload", file});
        QCOMPARE(r.exit, 4);
        QVERIFY(line.read_quiet().isEmpty()); // not even the good first line
        QVERIFY2(r.err.contains((file + ", sequence line 2").toUtf8()) &&
                     r.err.contains(said.toUtf8()),
                 r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("file"));
        QCOMPARE(r.json()["lines_sent"].toInt(-1), 0);
    }

    // A device given by its path has no number: the message must not send the user to
    // bind "COM 0".
    void device_that_is_not_serial() {
        TempConfig config;
        const Run r = cli({"--device", "/dev/null", "--json", "mode", "pc"});
        QCOMPARE(r.exit, 3);
        QVERIFY2(r.err.contains("Cannot open /dev/null: it is not a serial device."),
                 r.err.constData());
        QVERIFY2(!r.err.contains("COM 0"), r.err.constData());
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("port"));
    }

    // A settings file that is there but cannot be read is named as such, not taken for
    // one without a port.
    void settings_file_that_cannot_be_read_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("port");
        QTest::newRow("folder, stored port") << "folder" << QStringList{};
        QTest::newRow("folder, -p") << "folder" << QStringList{"-p", "1"};
        QTest::newRow("huge, stored port") << "huge" << QStringList{};
        QTest::newRow("FIFO, -p") << "fifo" << QStringList{"-p", "1"};
        // The line settings still come from the file.
        QTest::newRow("folder, --device") << "folder" << QStringList{"--device", "/dev/null"};
    }
    void settings_file_that_cannot_be_read() {
        QFETCH(QString, what);
        QFETCH(QStringList, port);
        TempConfig config;
        const QString ini = config.dir() + QStringLiteral("/korvan.ini");
        QVERIFY(QDir().mkpath(config.dir()));
        if (what == u"folder") {
            QVERIFY(QDir().mkpath(ini));
        } else if (what == u"huge") {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(3) << 30)); // sparse
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        }
        const Run r = cli(port + QStringList{"--json", "status"}, 5000);
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains(ini.toUtf8()) && r.err.contains("is not read"), r.err.constData());
        QVERIFY2(!r.err.contains("No port is stored") && !r.err.contains("not connected"),
                 r.err.constData());
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("file"));
        QVERIFY(!r.json().contains("sent"));
    }

    // stderr into a pipe whose reader is gone (`korvan-cli jog cw 2>&1 | true`): the
    // first message must not end the process with SIGPIPE while the motor turns, nor an
    // upload half-way.
    void closed_stderr_pipe_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("jog") << QStringList{"jog", "cw"} << 143 << QStringList{"{CS32}", "{CS31}"};
        QTest::newRow("upload") << QStringList{"upload", "@"} << 0
                                << QStringList{"{CE1,2,2,1000,200,600,5,20,0}",
                                               "{CE2,2,2,1000,200,600,5,20,0}"};
    }
    void closed_stderr_pipe() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QStringList, commands);
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/two.kseq");
        const SequenceLine line{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {line, line}, nullptr));
        args.replaceInStrings(QStringLiteral("@"), file);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        QProcess p;
        p.setChildProcessModifier([w = fds[1]] {
            ::signal(SIGPIPE, SIG_DFL); // as a shell starts it
            ::dup2(w, STDERR_FILENO);
        });
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1"} + args);
        ::close(fds[1]);
        QVERIFY(board.wait_for(commands.first()));
        if (exit == 143) {
            QTest::qWait(300);
            QCOMPARE(p.state(), QProcess::Running);
            ::kill(pid_t(p.processId()), SIGTERM);
        }
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(board.commands(), commands);
    }

    void ramp_time_offline() {
        TempConfig config; // no port needed at all
        const Run r = cli({"ramp-time", "400", "1120", "100"});
        QCOMPARE(r.exit, 0);
        QVERIFY(r.out == "4.03s\n" || r.out == "4,03s\n");
        const QJsonObject j = cli({"--json", "ramp-time", "200", "600", "5"}).json();
        QCOMPARE(j["units"].toDouble(), 11160.0);
        QCOMPARE(j["final_period"].toInt(), 23);
        QCOMPARE(cli({"ramp-time", "0", "600", "5"}).exit, 2);
    }

    // A result that cannot be written is no success, plain or JSON.
    void output_that_cannot_be_written() {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        TempConfig config;
        for (const QStringList& args : {QStringList{"ramp-time", "400", "1120", "100"},
                                        QStringList{"--json", "ramp-time", "400", "1120", "100"}}) {
            QProcess p;
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start(QStringLiteral(KORVAN_CLI), args);
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 4);
            QVERIFY(p.readAllStandardError().contains("the output could not be written"));
        }
    }
};

QTEST_GUILESS_MAIN(TestKorvanCli)
#include "test_korvan_cli.moc"

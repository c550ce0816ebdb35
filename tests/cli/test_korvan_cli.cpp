// korvan-cli as a user or a script meets it: the bytes each command puts on the line,
// what it prints, and its exit status, against a pseudo-terminal or the simulated
// board. A few cases wait out the one-second reply time-out, hence a few seconds.
#include "core/sequence_file.h"
#include "core/settings_file.h"
#include "link/lock_file.h"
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
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvan;
using korvan::sim::PtyBoard;
using korvan::test::EchoDevice;
using korvan::test::Pty;
using korvan::test::TempConfig;

namespace {

struct Run {
    int exit = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

Run cli(const QStringList& args, int ms = korvan::test::kPatience) {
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
    explicit Board(const TempConfig& config, int port = 1) {
        board.on_log([this](const QString& line) {
            if (!line.startsWith(QStringLiteral("<- ")))
                return;
            {
                std::lock_guard lock(mutex);
                received << line.mid(3);
            }
            if (on_command)
                on_command(line.mid(3));
        });
        board.start();
        config.bind(port, board.slave_path());
    }
    QStringList commands() {
        std::lock_guard lock(mutex);
        return received;
    }
    bool wait_for(const QString& command, int ms = korvan::test::kPatience) {
        QElapsedTimer clock;
        clock.start();
        while (!commands().contains(command)) {
            if (clock.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    // The commands from the one before on, and no more than those.
    QStringList commands_since(qsizetype from) { return commands().mid(from); }

    PtyBoard board;
    std::mutex mutex;
    QStringList received;
    // Called on the board's thread as each command arrives (set before the first).
    std::function<void(const QString& command)> on_command;
};

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The settings files' examples: the board answers [0,200,600,5,0,1] until told otherwise.
const QByteArray kLine3Settings = "KORVAN BOARD SETTINGS 1\n# line 3, after the new gearbox\n"
                                  "start_rate = 350\nfinal_rate = 600\nacceleration = 5\n"
                                  "step_mode = Half Step\nrest_state = on\n";

// `korvan-cli connect`, talked to a line at a time. Its stdout is a pipe of the test's
// own, so that the test can stop reading it (a reader that went away).
struct Connect {
    QProcess p;
    int out = -1;
    int in = -1; // the test's own end of its stdin, when `p` is not the connection
    QByteArray buffer;
    QJsonObject greeting;

    // `own_group`: a job of its own, as a shell starts it (a process group nobody
    // orphaned, which Ctrl-Z can stop).
    // `under_shell`: started by a shell that `p` is, so that the test can kill its parent.
    explicit Connect(const QStringList& options, bool own_group = false, bool under_shell = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("pipe2");
        out = fds[0];
        int ins[2] = {-1, -1};
        // Its stdin must outlive the shell: QProcess closes its own with its process.
        if (under_shell && ::pipe2(ins, O_CLOEXEC) != 0)
            qFatal("pipe2");
        in = ins[1];
        p.setChildProcessModifier([w = fds[1], r = ins[0], own_group] {
            ::dup2(w, STDOUT_FILENO);
            if (r >= 0)
                ::dup2(r, STDIN_FILENO);
            if (own_group)
                ::setpgid(0, 0);
        });
        if (under_shell)
            // A background job's stdin would be /dev/null: it gets the shell's own.
            p.start(QStringLiteral("sh"),
                    QStringList{"-c", "exec 3<&0; \"$0\" \"$@\" connect 0<&3 3<&- & wait",
                                QStringLiteral(KORVAN_CLI)} +
                        options);
        else
            p.start(QStringLiteral(KORVAN_CLI), options + QStringList{"connect"});
        ::close(fds[1]);
        if (ins[0] >= 0)
            ::close(ins[0]);
        greeting = answer();
    }
    ~Connect() {
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
    // The next line of stdout as JSON; {"exit": -1} when none comes.
    QJsonObject answer() {
        QElapsedTimer clock;
        clock.start();
        while (!buffer.contains('\n') && out >= 0 && clock.elapsed() < korvan::test::kPatience) {
            pollfd pfd{out, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                break;
            buffer.append(buf, n);
        }
        const qsizetype nl = buffer.indexOf('\n');
        if (nl < 0)
            return QJsonObject{{QStringLiteral("exit"), -1}};
        const QByteArray line = buffer.left(nl);
        buffer.remove(0, nl + 1);
        return QJsonDocument::fromJson(line).object();
    }
    QJsonObject ask(const QByteArray& request) {
        send(request);
        return answer();
    }
    void send(const QByteArray& request) {
        if (in >= 0) {
            const QByteArray line = request + "\n";
            QCOMPARE(::write(in, line.constData(), std::size_t(line.size())), line.size());
            return;
        }
        p.write(request + "\n");
        while (p.bytesToWrite() > 0 && p.waitForBytesWritten(korvan::test::kPatience)) {
        }
    }
    void close_reading_end() {
        ::close(out);
        out = -1;
    }
};

// The notes of running jogs in the state folder.
// Reads what a process prints until a line holds `text`.
bool wait_for_output(QProcess& p, QByteArray& seen, const QByteArray& text, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(text)) {
        if (clock.elapsed() > ms)
            return false;
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    return true;
}

// Plays the board on `line`: waits for `command`, then answers `reply`.
std::thread answer(Pty& line, QByteArray command, QByteArray reply) {
    return std::thread([&line, command, reply] {
        if (line.read_n(command.size(), 20000) == command)
            line.write(reply);
    });
}

// The examples of korvan-cli and korvan-sim that the pages (README.md, ARCHITECTURE.md,
// docs/*.md) and the man pages give, as a reader runs them: in order, korvan-sim in the
// background.
struct Example {
    const char* name;
    QStringList lines;
    bool fresh; // a new account: no board bound, nothing stored
    int exit;
    QByteArray out; // on stdout
};

const std::vector<Example>& examples() {
    static const std::vector<Example> list{
        // korvan-cli(1)
        {"ports", {"korvan-cli ports"}, false, 0, "* COM 3 "},
        {"-p 3 mode pc", {"korvan-cli -p 3 mode pc"}, false, 0, {}},
        {"run IE", {"korvan-cli run IE -250"}, false, 0, {}},
        {"run IM",
         {"korvan-cli run IM 2000 --start 200 --max 600 --ramp 5 --step-mode half"},
         false,
         0,
         {}},
        {"status | jq", {"korvan-cli status --json | jq -r .location"}, false, 0, "0\n"},
        {"jog --for", {"korvan-cli jog cw --for 1.5"}, false, 0, {}},
        {"teach, upload, play",
         {"korvan-cli mode teach && korvan-cli upload pick.kseq && korvan-cli play"},
         false,
         0,
         {}},
        // korvan-sim(1), on a new account
        {"sim auto, status",
         {"korvan-sim --bind auto --log", "korvan-cli status"},
         true,
         0,
         "Raw Data From Korvan                [0,200,600,5,0,1]\n"},
        // README.md, docs/
        {"mode pc", {"korvan-cli mode pc"}, false, 0, {}},
        {"-p 5 run IE", {"korvan-cli -p 5 run IE -250"}, false, 0, {}},
        {"set power on", {"korvan-cli set power on"}, false, 0, {}},
        {"status --json", {"korvan-cli status --json"}, false, 0, "\"location\":\"0\""},
        {"jog until Ctrl-C", {"korvan-cli jog cw"}, false, 130, {}},
        {"upload, play", {"korvan-cli upload pick.kseq && korvan-cli play"}, false, 0, {}},
        {"ramp-time", {"korvan-cli ramp-time 200 600 5"}, false, 0, "0.80s\n"},
        {"--help", {"korvan-cli --help"}, false, 0, "Usage: korvan-cli "},
        {"build sim --log",
         {"build/sim/korvan-sim --bind 5 --log", "build/src/cli/korvan-cli -p 5 status"},
         true,
         0,
         "Motor Rest State                    Power On\n"},
        {"sim &, status",
         {"korvan-sim --bind 5 &", "korvan-cli -p 5 status"},
         true,
         0,
         "Motor Rest State                    Power On\n"},
        // korvan-cli(1), docs/board-settings.md: line3.kboard asks for start rate 350 and
        // Half Step, and names pick.kseq.
        {"settings save",
         {"korvan-cli settings save line3.kboard"},
         false,
         0,
         "start_rate = 200\n"},
        {"settings diff",
         {"korvan-cli settings diff line3.kboard"},
         false,
         1,
         "start_rate    file 350  board 200\nstep_mode     file Half Step  board Full 2-Phase\n"},
        {"settings apply --dry-run",
         {"korvan-cli settings apply --dry-run line3.kboard"},
         false,
         0,
         "{CI350}\n{CC2}\nthen the 1 line(s) of "},
        {"settings apply",
         {"korvan-cli settings apply line3.kboard"},
         false,
         0,
         "start_rate    applied        350\n"},
        {"sim --reject, apply",
         {"korvan-sim --bind 5 --reject step_mode &",
          "korvan-cli -p 5 settings apply line3.kboard"},
         true,
         6,
         "step_mode     not taken: sent Half Step, the board reads back Full 2-Phase\n"},
        // The greeting: the port is open, with the protocol and the commands it takes.
        {"connect", {"korvan-cli connect"}, false, 0, "\"exit\":0,\"protocol\":1}\n"},
    };
    return list;
}

// A command line of korvan-cli or korvan-sim, with arguments (not a bare name, not the
// "korvan-sim: ..." of its output).
bool is_example(const QString& text) {
    static const QRegularExpression command(
        QStringLiteral("^(build/sim/|build/src/cli/)?korvan-(cli|sim) \\S"));
    return command.match(text).hasMatch();
}

QStringList file_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n');
}

// Lines of .nf blocks and ".B" lines of a man page, as the reader sees them.
QSet<QString> man_examples(const QString& page) {
    QSet<QString> found;
    bool filled = true;
    for (const QString& raw : file_lines(page)) {
        if (raw.startsWith(QStringLiteral(".nf")) || raw.startsWith(QStringLiteral(".fi"))) {
            filled = raw.startsWith(QStringLiteral(".fi"));
            continue;
        }
        QString text;
        if (raw.startsWith(QStringLiteral(".B ")))
            text = raw.mid(3);
        else if (!filled)
            text = raw;
        else
            continue;
        text.replace(QStringLiteral("\\-"), QStringLiteral("-")).remove(QStringLiteral("\\&"));
        text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        if (is_example(text))
            found.insert(text.trimmed());
    }
    return found;
}

// Lines of a Markdown page's code blocks (without a trailing "# comment") and its inline code.
QSet<QString> markdown_examples(const QString& path) {
    QSet<QString> found;
    bool code = false;
    static const QRegularExpression comment(QStringLiteral("\\s+#.*$"));
    static const QRegularExpression inline_code(QStringLiteral("`([^`]+)`"));
    for (const QString& line : file_lines(path)) {
        if (line.startsWith(QStringLiteral("```"))) {
            code = !code;
            continue;
        }
        QStringList candidates;
        if (code) {
            candidates << QString(line).remove(comment).trimmed();
        } else {
            for (auto m = inline_code.globalMatch(line); m.hasNext();)
                candidates << m.next().captured(1).trimmed();
        }
        for (const QString& c : candidates)
            if (is_example(c))
                found.insert(c);
    }
    return found;
}

} // namespace

class TestKorvanCli : public QObject {
    Q_OBJECT

  private slots:
    // connect: one port open for many requests, each answered on one line with its id;
    // a wrong request is answered and the connection goes on.
    void connect_answers_each_request_on_one_port() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.greeting["exit"].toInt(), 0);
        const QJsonObject status = c.ask(R"({"id":7,"command":"status"})");
        QCOMPARE(status["id"].toInt(), 7);
        QCOMPARE(status["command"].toString(), QStringLiteral("status"));
        QCOMPARE(status["exit"].toInt(), 0);
        QCOMPARE(status["raw"].toString(), QStringLiteral("[0,200,600,5,0,1]"));
        // Between requests the port stays open and locked: another command finds it busy,
        // and a program that looks only at lock files (minicom) finds this one's.
        QCOMPARE(cli({"-p", "1", "status"}).exit, 3);
        const korvan::LockOwner held = korvan::device_lock(board.board.slave_path(), false);
        QCOMPARE(int(held.state), int(korvan::LockOwner::State::Live));
        QCOMPARE(held.pid, c.p.processId());
        const QJsonObject bad = c.ask("this is no request");
        QCOMPARE(bad["error"].toObject()["kind"].toString(), QStringLiteral("request"));
        QVERIFY(bad["id"].isNull());
        const QJsonObject mode = c.ask(R"({"id":"m","command":"mode","args":["warp"]})");
        QCOMPARE(mode["id"].toString(), QStringLiteral("m"));
        QCOMPARE(mode["exit"].toInt(), 2);
        QCOMPARE(mode["error"].toObject()["kind"].toString(), QStringLiteral("usage"));
        QCOMPARE(c.ask(R"({"id":3,"command":"run","args":["IE",-250]})")["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":4,"command":"run","args":["IM",2000],"start":200,"max":600,)"
                       R"("ramp":5,"step_mode":"half"})")["exit"]
                     .toInt(),
                 0);
        QCOMPARE(c.ask(R"({"id":5,"command":"jog-stop"})")["error"].toObject()["kind"].toString(),
                 QStringLiteral("usage")); // no jog runs: nothing sent
        const QJsonObject released = c.ask(R"({"id":6,"command":"release"})");
        QCOMPARE(released["exit"].toInt(), 0);
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitCode(), 0);
        // The board reads on a thread of its own: the last command may be on the line still.
        QVERIFY(board.wait_for(QStringLiteral("{IM2000,200,600,5,2}")));
        QCOMPARE(board.commands(), (QStringList{"{CU}", "{IE-250}", "{IM2000,200,600,5,2}"}));
        QCOMPARE(cli({"-p", "1", "mode", "pc"}).exit, 0); // let go
        QCOMPARE(int(korvan::device_lock(board.board.slave_path(), false).state),
                 int(korvan::LockOwner::State::None));
    }

    // A number in a request goes to the board as the digits written, however many; one
    // that is not a whole number in digits is refused and nothing is sent.
    void connect_numbers_go_as_written_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("sent");  // empty: refused
        QTest::addColumn<QString>("named"); // what the refusal names
        QTest::newRow("beyond a double") << QByteArray(R"("args":["IE",9007199254740993])")
                                         << "{IE9007199254740993}" << QString();
        QTest::newRow("beyond 64 bits")
            << QByteArray(R"("args":["IE",-1000000000000000000000000000000])")
            << "{IE-1000000000000000000000000000000}" << QString();
        QTest::newRow("spaced out")
            << QByteArray(R"( "args" : [ "IE" , 250 ] )") << "{IE250}" << QString();
        QTest::newRow("option") << QByteArray(R"("args":["IM",2000],"start":9007199254740993,)"
                                              R"("max":600,"ramp":5,"step_mode":"half")")
                                << "{IM2000,9007199254740993,600,5,2}" << QString();
        QTest::newRow("fraction") << QByteArray(R"("args":["IE",1000.5])") << QString() << "1000.5";
        QTest::newRow("small exponent")
            << QByteArray(R"("args":["IE",1e-7])") << QString() << "1e-7";
        QTest::newRow("large exponent")
            << QByteArray(R"("args":["IE",1E30])") << QString() << "1E30";
        QTest::newRow("whole, with a point")
            << QByteArray(R"("args":["IE",1000.0])") << QString() << "1000.0";
        QTest::newRow("option with a fraction")
            << QByteArray(R"("args":["IM",2000],"start":200,"max":600,"ramp":5.5,)"
                          R"("step_mode":"half")")
            << QString() << "5.5";
        QTest::newRow("args twice")
            << QByteArray(R"("args":["IE",5],"args":["IE",6])") << QString() << "twice";
    }
    void connect_numbers_go_as_written() {
        QFETCH(QByteArray, request);
        QFETCH(QString, sent);
        QFETCH(QString, named);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        const QJsonObject a = c.ask(R"({"id":1,"command":"run",)" + request + "}");
        QCOMPARE(a["id"].toInt(), 1);
        if (sent.isEmpty()) {
            QCOMPARE(a["exit"].toInt(), 2);
            QCOMPARE(a["error"].toObject()["kind"].toString(), QStringLiteral("request"));
            const QString message = a["error"].toObject()["message"].toString();
            QVERIFY2(message.contains(named), qPrintable(message));
            QVERIFY(a["sent"].isUndefined());
        } else {
            QCOMPARE(a["exit"].toInt(), 0);
            QCOMPARE(a["sent"].toArray(), QJsonArray{sent});
        }
        QCOMPARE(c.ask(R"({"id":2,"command":"status"})")["exit"].toInt(), 0);
        QStringList got = board.commands();
        for (QString& command : got) // without the simulated board's "(not understood)"
            command = command.section(QStringLiteral("   ("), 0, 0);
        QCOMPARE(got, sent.isEmpty() ? QStringList{"{CU}"} : (QStringList{sent, "{CU}"}));
    }

    // The dead-man rule: however the connection ends while a jog runs, the board gets
    // exactly one stop.
    void connect_stops_a_running_jog_once_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("jog-stop") << "jog-stop" << 0 << QStringList{};
        QTest::newRow("release") << "release" << 0 << QStringList{};
        QTest::newRow("end of input") << "eof" << 0 << QStringList{};
        // Its last request has no line end, and its pauses run the event loop: the end of
        // input must not run it again from inside itself. With a jog running the end of
        // input stops it at once: the upload goes no further than its line in progress.
        QTest::newRow("upload, then end of input") << "upload-eof" << 0 << QStringList{};
        QTest::newRow("SIGTERM") << "SIGTERM" << 143 << QStringList{};
        QTest::newRow("SIGINT") << "SIGINT" << 130 << QStringList{};
        QTest::newRow("SIGHUP") << "SIGHUP" << 129 << QStringList{};
        // Nobody reads the answers any more: seen at once, before any answer fails.
        QTest::newRow("reader gone") << "pipe" << 5 << QStringList{};
        // Its reader stops reading: the answers back up, and the signal still stops it.
        QTest::newRow("full pipe") << "full" << 143 << QStringList{};
        // Nothing can stop it: the next command names it, and `jog stop` sends the stop.
        QTest::newRow("SIGKILL") << "SIGKILL" << -1 << QStringList{};
    }
    void connect_stops_a_running_jog_once() {
        QFETCH(QString, end);
        QFETCH(int, exit);
        QFETCH(QStringList, after);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":2,"command":"jog-start","args":["ccw"]})")["exit"].toInt(), 2);
        QCOMPARE(config.jog_notes().size(), 1); // remembered while it runs
        QTest::qWait(100);                      // the motor turns a little
        if (end == u"SIGKILL") {
            ::kill(pid_t(c.p.processId()), SIGKILL);
            QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(board.commands(), QStringList{"{CS32}"});
            const Run next = cli({"-p", "1", "status"});
            QVERIFY2(next.err.contains("a jog on COM 1 (" + board.board.slave_path().toUtf8() +
                                       ") was still running when korvan last ended"),
                     next.err.constData());
            QVERIFY(next.err.contains("to stop it: korvan-cli -p 1 jog stop"));
            QCOMPARE(cli({"-p", "1", "jog", "stop"}).exit, 0);
            QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CU}", "{CS31}"}));
            QCOMPARE(config.jog_notes(), QStringList());
            return;
        }
        if (end == u"jog-stop") {
            const QJsonObject stopped = c.ask(R"({"id":3,"command":"jog-stop"})");
            QCOMPARE(stopped["exit"].toInt(), 0);
            QVERIFY(!stopped["position"].toString().isEmpty());
            c.p.closeWriteChannel();
        } else if (end == u"release") {
            c.ask(R"({"id":3,"command":"release"})");
        } else if (end == u"eof") {
            c.p.closeWriteChannel();
        } else if (end == u"upload-eof") {
            const QString file = config.dir() + QStringLiteral("/two.kseq");
            QVERIFY(write_sequence_file(file,
                                        {{"IE", "1000", "200", "600", "5", "0", "20"},
                                         {"IN", "", "200", "600", "5", "2", "0"}},
                                        nullptr));
            c.p.write(QJsonDocument(
                          QJsonObject{{"id", 3}, {"command", "upload"}, {"args", QJsonArray{file}}})
                          .toJson(QJsonDocument::Compact));
            c.p.closeWriteChannel();
        } else if (end == u"full") {
            for (int i = 0; i < 2000; ++i)
                c.send("no request, answered with an error that fills the pipe");
            QVERIFY(korvan::test::wait_until([&c] {
                int queued = 0;
                return ::ioctl(c.out, FIONREAD, &queued) == 0 &&
                       queued >= 60000; // a page short of full
            }));
            ::kill(pid_t(c.p.processId()), SIGTERM);
        } else if (end == u"pipe") {
            c.close_reading_end();
        } else {
            const int signo = end == u"SIGTERM" ? SIGTERM : end == u"SIGINT" ? SIGINT : SIGHUP;
            ::kill(pid_t(c.p.processId()), signo);
        }
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.p.exitCode(), exit);
        QStringList got = board.commands();
        if (end == u"upload-eof" && got.size() == 3) // its first line may have gone
            QCOMPARE(got.takeAt(1), QStringLiteral("{CE1,2,2,1000,200,600,5,20,0}"));
        QCOMPARE(got, QStringList{"{CS32}"} + after + QStringList{"{CS31}"});
        QCOMPARE(config.jog_notes(), QStringList());
    }

    // Whatever runs when the connection must stop a jog (an upload in its pauses, a reply
    // the board is slow to give), the stop goes at once: the work is cut short and its
    // answer says so.
    void connect_stop_cuts_work_short_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("ended_by");
        for (const char* work : {"upload", "reply wait"}) {
            const auto row = [&](const char* end, int exit, const char* by) {
                QTest::addRow("%s, %s", work, end) << work << end << exit << by;
            };
            row("end of input", 0, "end_of_input");
            row("jog-stop", -1, "jog-stop");
            row("SIGTERM", 143, "SIGTERM");
            row("reader gone", 5, "broken_pipe");
            row("parent killed", -1, "parent_died");
        }
    }
    void connect_stop_cuts_work_short() {
        QFETCH(QString, work);
        QFETCH(QString, end);
        QFETCH(int, exit);
        QFETCH(QString, ended_by);
        TempConfig config;
        Board board(config);
        const bool shell = end == u"parent killed";
        Connect c({"-p", "1", "--timeout", "60"}, false, shell);
        QCOMPARE(c.greeting["exit"].toInt(), 0);
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        const QString file = config.dir() + QStringLiteral("/long.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(20, {"IE", "1000", "200", "600", "5", "0", "20"}),
            nullptr));
        if (work == u"upload") {
            c.send(QJsonDocument(
                       QJsonObject{{"id", 2}, {"command", "upload"}, {"args", QJsonArray{file}}})
                       .toJson(QJsonDocument::Compact));
            QVERIFY(board.wait_for("{CE1,20,2,1000,200,600,5,20,0}"));
        } else {
            board.board.set_faults({.no_reply = true});
            c.send(R"({"id":2,"command":"status"})");
            QVERIFY(board.wait_for("{CU}"));
            board.board.set_faults({});
        }
        if (end == u"end of input")
            c.p.closeWriteChannel();
        else if (end == u"jog-stop")
            c.send(R"({"id":3,"command":"jog-stop"})");
        else if (end == u"SIGTERM")
            ::kill(pid_t(c.p.processId()), SIGTERM);
        else if (end == u"reader gone")
            c.close_reading_end();
        else
            ::kill(pid_t(c.p.processId()), SIGKILL); // the shell that started it
        QVERIFY(board.wait_for("{CS31}"));
        if (end != u"reader gone") {
            const QJsonObject cut = c.answer();
            QCOMPARE(cut["id"].toInt(), 2);
            QCOMPARE(cut["error"].toObject()["kind"].toString(), QStringLiteral("interrupted"));
            const QString message = cut["error"].toObject()["message"].toString();
            if (work == u"upload") {
                const int sent = cut["lines_sent"].toInt();
                QVERIFY2(sent >= 1 && sent < 20, qPrintable(message));
                QVERIFY2(message.startsWith(
                             QStringLiteral("upload stopped after line %1 of 20").arg(sent)),
                         qPrintable(message));
                QCOMPARE(cut["ended_by"].toString(), ended_by);
                QCOMPARE(board.commands().size(), 2 + sent); // no line after the stop
            } else {
                QVERIFY2(message.contains(ended_by) && message.contains("{CU}"),
                         qPrintable(message));
            }
            const QJsonObject stopped = c.answer();
            QCOMPARE(stopped["command"].toString(), QStringLiteral("jog-stop"));
            QCOMPARE(stopped["exit"].toInt(), 0);
            if (end == u"jog-stop")
                QCOMPARE(stopped["id"].toInt(), 3);
            else
                QCOMPARE(stopped["ended_by"].toString(), ended_by);
        }
        if (exit >= 0) {
            QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(c.p.exitCode(), exit);
        }
        if (end == u"jog-stop") {
            QCOMPARE(c.ask(R"({"id":4,"command":"status"})")["exit"].toInt(), 0);
            QCOMPARE(board.commands().last(), QStringLiteral("{CU}"));
        } else {
            QCOMPARE(board.commands().last(), QStringLiteral("{CS31}"));
            QCOMPARE(board.commands().count("{CS31}"), 1);
        }
        QCOMPARE(config.jog_notes(), QStringList());
    }

    // A request's value quoted in a message reaches stderr escaped, never raw, wherever
    // it is quoted.
    void connect_escapes_request_values_on_stderr_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonArray>("args"); // "@" stands for the value
        QTest::newRow("choice") << "set" << QJsonArray{"step-mode", "@"};
        QTest::newRow("command") << "@" << QJsonArray{};
        QTest::newRow("instruction") << "run" << QJsonArray{"@", "5"};
        QTest::newRow("step count") << "run" << QJsonArray{"IE", "@"};
        QTest::newRow("file name") << "upload" << QJsonArray{"/nowhere/@.kseq"};
        QTest::newRow("ramp-time") << "ramp-time" << QJsonArray{"@", "600", "5"};
        QTest::newRow("send") << "send" << QJsonArray{QStringLiteral("@") + QChar(0x100)};
    }
    void connect_escapes_request_values_on_stderr() {
        QFETCH(QString, command);
        QFETCH(QJsonArray, args);
        TempConfig config;
        Board board(config);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "connect"});
        const QString value = QStringLiteral("\x1b[2J") + QChar(0) + QStringLiteral("x");
        QJsonArray filled;
        for (const QJsonValue& a : args)
            filled.append(a.toString().replace(u'@', value));
        const QJsonObject request{
            {"id", 1}, {"command", QString(command).replace(u'@', value)}, {"args", filled}};
        p.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(!err.contains(char(0x1b)) && !err.contains(char(0)), err.constData());
        QVERIFY2(err.contains("\\x1b[2J\\x00x"), err.constData());
    }

    // Requests are run one at a time, in order: one that comes during an upload waits for
    // it, and two uploads never mix their lines on the line.
    void connect_runs_requests_in_turn() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(3, {"IE", "10", "200", "600", "5", "0", "20"}),
            nullptr));
        const QByteArray upload =
            QJsonDocument(QJsonObject{{"command", "upload"}, {"args", QJsonArray{file}}})
                .toJson(QJsonDocument::Compact);
        c.send(R"({"id":1,)" + upload.mid(1));
        QVERIFY(board.wait_for("{CE1,3,2,10,200,600,5,20,0}"));
        c.send(R"({"id":2,"command":"status"})");
        c.send(R"({"id":3,)" + upload.mid(1));
        c.send(R"({"id":4,"command":"mode","args":["pc"]})");
        for (int id = 1; id <= 4; ++id) {
            const QJsonObject a = c.answer();
            QCOMPARE(a["id"].toInt(), id);
            QCOMPARE(a["exit"].toInt(), 0);
            if (id == 1 || id == 3)
                QCOMPARE(a["sent"].toArray().size(), 3);
        }
        const QStringList lines{"{CE1,3,2,10,200,600,5,20,0}", "{CE2,3,2,10,200,600,5,20,0}",
                                "{CE3,3,2,10,200,600,5,20,0}"};
        // The mode's command has no answer: its exit comes before the board has read it.
        QVERIFY(board.wait_for(QStringLiteral("{CS0}")));
        QCOMPARE(board.commands(), lines + QStringList{"{CU}"} + lines + QStringList{"{CS0}"});
    }

    // A line too long to be a request is refused whole, once, up to its line end: nothing
    // of its tail runs. Requests beyond those waiting are answered "busy" at once.
    void connect_refuses_what_it_cannot_take_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::newRow("a byte too long") << qsizetype((1 << 20) + 1);
        QTest::newRow("ten megabytes") << qsizetype(10 << 20);
    }
    void connect_refuses_what_it_cannot_take() {
        QFETCH(qsizetype, length);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        c.send(QByteArray(length, 'x') + R"({"id":1,"command":"jog-start","args":["cw"]})");
        c.send(R"({"id":2,"command":"status"})");
        const QJsonObject refused = c.answer();
        QVERIFY(refused["id"].isNull());
        QCOMPARE(refused["error"].toObject()["kind"].toString(), QStringLiteral("request"));
        QCOMPARE(c.answer()["id"].toInt(), 2);
        QCOMPARE(board.commands(), QStringList{"{CU}"});

        // The queue: an upload runs, 64 requests wait, the rest are refused at once.
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        QVERIFY(write_sequence_file(
            file, std::vector<SequenceLine>(3, {"IE", "10", "200", "600", "5", "0", "20"}),
            nullptr));
        c.send(
            QJsonDocument(QJsonObject{{"id", 3}, {"command", "upload"}, {"args", QJsonArray{file}}})
                .toJson(QJsonDocument::Compact));
        QVERIFY(board.wait_for("{CE1,3,2,10,200,600,5,20,0}"));
        QByteArray many;
        for (int id = 100; id < 170; ++id)
            many += QByteArray(R"({"id":)") + QByteArray::number(id) +
                    R"(,"command":"pins"})"
                    "\n";
        c.send(many);
        for (int id = 164; id < 170; ++id) {
            const QJsonObject busy = c.answer();
            QCOMPARE(busy["id"].toInt(), id);
            QCOMPARE(busy["error"].toObject()["kind"].toString(), QStringLiteral("busy"));
        }
        QCOMPARE(c.answer()["id"].toInt(), 3);
        for (int id = 100; id < 164; ++id)
            QCOMPARE(c.answer()["id"].toInt(), id);
        QCOMPARE(board.commands().count("{CV}"), 64);
    }

    // A signal that ends a connection's jog is named in its last answer as `jog` names it.
    void connect_names_the_signal_that_ended_its_jog_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
        QTest::newRow("Ctrl-\\") << int(SIGQUIT) << "SIGQUIT";
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << "SIGUSR1";
        QTest::newRow("SIGALRM") << int(SIGALRM) << "SIGALRM";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    }
    void connect_names_the_signal_that_ended_its_jog() {
        QFETCH(int, signo);
        QFETCH(QString, name);
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"});
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        ::kill(pid_t(c.p.processId()), signo);
        const QJsonObject last = c.answer();
        QCOMPARE(last["command"].toString(), QStringLiteral("jog-stop"));
        QVERIFY(last["id"].isNull());
        QCOMPARE(last["ended_by"].toString(), name);
        QCOMPARE(last["exit"].toInt(), 0);
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.p.exitCode(), 128 + signo);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
    }

    // Ctrl-Z during a connection's jog: the motor stops and the port is free before the
    // process stops, a line says so; continued, the connection goes on, holding the port.
    void connect_suspended_jog_stops_first() {
        TempConfig config;
        Board board(config);
        Connect c({"-p", "1"}, true);
        QCOMPARE(c.ask(R"({"id":1,"command":"jog-start","args":["cw"]})")["exit"].toInt(), 0);
        const pid_t pid = pid_t(c.p.processId());
        ::kill(pid, SIGTSTP);
        const QJsonObject stopped = c.answer();
        QCOMPARE(stopped["command"].toString(), QStringLiteral("jog-stop"));
        QVERIFY(stopped["id"].isNull());
        QCOMPARE(stopped["ended_by"].toString(), QStringLiteral("SIGTSTP"));
        QCOMPARE(stopped["exit"].toInt(), 0);
        QVERIFY(korvan::test::wait_for_process_state(pid, 'T'));
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0); // free while it is stopped

        ::kill(pid, SIGCONT);
        QCOMPARE(c.ask(R"({"id":2,"command":"jog-stop"})")["error"].toObject()["kind"].toString(),
                 QStringLiteral("usage")); // nothing runs any more
        QCOMPARE(c.ask(R"({"id":3,"command":"status"})")["exit"].toInt(), 0);
        QCOMPARE(cli({"-p", "1", "status"}).exit, 3); // held again
        c.p.closeWriteChannel();
        QVERIFY(c.p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(c.p.exitCode(), 0);
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CU}", "{CU}"}));
    }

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
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), bytes + "{CU}");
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
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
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
        // Every other signal whose default would end it with the motor turning.
        for (int signo : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                          SIGPWR, SIGRTMIN + 2})
            QTest::newRow(signo == SIGRTMIN + 2
                              ? "SIGRTMIN+2"
                              : qPrintable(QByteArray("SIG") + sigabbrev_np(signo)))
                << QStringList{"jog", "cw"} << signo << 128 + signo;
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
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(board.commands(), (QStringList{start, "{CS31}"}));
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        qint64 at = 0;
        board.board.with_model([&](sim::BoardModel& m) { at = m.location(); });
        QVERIFY(at != 0);
        QCOMPARE(j["position"].toString(), QString::number(at));
        QCOMPARE(j["sent"].toArray().size(), 2);
        // Its note on disk went with the stop.
        QCOMPARE(config.jog_notes(), QStringList());
    }

    // Ctrl-Z and a background job's read or write: the motor stops before korvan-cli is
    // suspended, and the port is free meanwhile (a rescue from another terminal gets
    // on). Continued, the jog command ends.
    void suspended_jog_stops_first_data() {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTSTP") << int(SIGTSTP);
        QTest::newRow("SIGTTIN") << int(SIGTTIN);
        QTest::newRow("SIGTTOU") << int(SIGTTOU);
    }
    void suspended_jog_stops_first() {
        QFETCH(int, signo);
        TempConfig config;
        Board board(config);
        QProcess p;
        // A job of its own, as a shell starts it: a process group nobody orphaned.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "--json", "jog", "cw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        const pid_t pid = pid_t(p.processId());
        ::kill(pid, signo);
        QVERIFY(board.wait_for(QStringLiteral("{CS31}")));
        QVERIFY(korvan::test::wait_for_process_state(pid, 'T'));
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        const Run rescue = cli({"-p", "1", "send", "{CS31}"});
        QCOMPARE(rescue.exit, 0);
        // The board reads on a thread of its own: the rescue may be on the line still.
        QTRY_COMPARE_WITH_TIMEOUT(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CS31}"}),
                                  korvan::test::kPatience);

        ::kill(pid, SIGCONT);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signo);
        const QByteArray name = QByteArray("SIG") + sigabbrev_np(signo);
        QCOMPARE(p.readAllStandardError(),
                 "korvan-cli: " + name +
                     ": jog stopped ({CS31} sent) before suspending\n"
                     "korvan-cli: the jog ended when korvan-cli was suspended (" +
                     name + "); start it again to go on\n");
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(j["ended_by"].toString(), QString::fromLatin1(name));
        QVERIFY(!j["position"].toString().isEmpty());
        QCOMPARE(board.commands(), (QStringList{"{CS32}", "{CS31}", "{CS31}"}));
    }

    // A jog korvan-cli could not stop (killed) is said at the next start, with the
    // command that stops it; that command sends the stop alone and forgets the jog.
    void killed_jog_is_remembered() {
        TempConfig config;
        Board board(config);
        const QTime started = QTime::currentTime();
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "jog", "ccw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS33}")));
        QCOMPARE(config.jog_notes().size(), 1);
        // Not while it runs: that jog is no one's to stop.
        QCOMPARE(cli({"ramp-time", "400", "1120", "100"}).err, QByteArray());
        p.kill();
        QVERIFY(p.waitForFinished(korvan::test::kPatience));

        const Run next = cli({"ramp-time", "400", "1120", "100"});
        QCOMPARE(next.exit, 0);
        // The device is named as the program's question names it.
        const QString said = QStringLiteral("korvan-cli: a jog on COM 1 (%2) was still running "
                                            "when korvan last ended (at %1); to stop it: "
                                            "korvan-cli -p 1 jog stop\n")
                                 .arg(QStringLiteral("%1"), board.board.slave_path());
        // The minute may turn while it starts.
        QVERIFY2(next.err == said.arg(started.toString("HH:mm")).toUtf8() ||
                     next.err == said.arg(started.addSecs(60).toString("HH:mm")).toUtf8(),
                 next.err.constData());

        const Run stop = cli({"-p", "1", "jog", "stop"});
        QCOMPARE(stop.exit, 0);
        QCOMPARE(stop.err, QByteArray());
        QCOMPARE(board.commands(), (QStringList{"{CS33}", "{CS31}"}));
        QCOMPARE(config.jog_notes(), QStringList());
        QCOMPARE(cli({"ramp-time", "400", "1120", "100"}).err, QByteArray());
    }

    // A second Ctrl-C while the stop waits for its answer cuts the wait short; the stop
    // still goes once.
    void second_ctrl_c_hurries() {
        TempConfig config;
        Board board(config);
        sim::Faults late;
        late.delay_ms = 60000; // the wait cut short is told from the wait run out by far
        board.board.set_faults(late);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"-p", "1", "--timeout", "90", "jog", "cw"});
        QVERIFY(board.wait_for(QStringLiteral("{CS32}")));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(board.wait_for(QStringLiteral("{CS31}")));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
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
        // The holder is named: here the test itself, "@" its process id.
        QTest::newRow("busy") << "busy" << 3 << "the port is in use by pid @ (test_korvan_cli).";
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
        message.replace(u'@', QString::number(QCoreApplication::applicationPid()));
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1); // one line
        QCOMPARE(r.json()["exit"].toInt(), exit);
        QVERIFY(!r.json()["error"].toObject()["message"].toString().isEmpty());
        holder.setPortOpen(false); // it holds the line exclusively, to all but root
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
    }

    // A port another korvan-cli holds: every command that would open it names the holder,
    // and nothing reaches the board.
    void busy_port_names_its_holder_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("mode pc") << QStringList{"mode", "pc"};
        QTest::newRow("connect") << QStringList{"connect"};
        QTest::newRow("jog") << QStringList{"jog", "cw", "--for", "0.1"};
        QTest::newRow("jog stop") << QStringList{"jog", "stop"};
        QTest::newRow("upload") << QStringList{"upload", "pick.kseq"};
    }
    void busy_port_names_its_holder() {
        QFETCH(QStringList, args);
        TempConfig config;
        Board board(config);
        Connect holder({"-p", "1"});
        QCOMPARE(holder.greeting["exit"].toInt(), 0);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pick.kseq"));
        QVERIFY(write_sequence_file(file, {{"IE", "10", "200", "600", "5", "0", "20"}}, nullptr));
        if (args.last() == u"pick.kseq")
            args.last() = file;
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, 3);
        const QByteArray text = QStringLiteral("Cannot open COM 1 (%1): the port is in use by pid "
                                               "%2 (korvan-cli).")
                                    .arg(QFileInfo(board.board.slave_path()).canonicalFilePath())
                                    .arg(holder.p.processId())
                                    .toUtf8();
        QVERIFY2(r.err.contains(text), r.err.constData());
        if (args.first() == u"connect")
            QVERIFY2(r.json()["error"].toObject()["message"].toString().toUtf8().contains(text),
                     r.out.constData());
        // What the holder's request puts on the line is the first thing the board got.
        QCOMPARE(holder.ask(R"({"id":1,"command":"status"})")["exit"].toInt(), 0);
        QCOMPARE(board.commands(), QStringList{"{CU}"});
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
        QVERIFY(line.write_to_port("{XM}")); // unlike any command the cases send
        QCOMPARE(line.read_until("{XM}"), bytes + "{XM}");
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

    // The board, a silent device and a loopback side by side: only the board's port
    // answered in the board's framing, each got exactly one {CU}, and a listing without
    // probing sends nothing at all (the probe's {CU} is the first thing each device gets).
    void find_names_the_board() {
        TempConfig config;
        Board board(config); // COM 1
        Pty silent;
        EchoDevice echo;
        config.bind(2, silent.path());
        config.bind(3, echo.path());

        const Run listing = cli({"--json", "find", "--no-probe", "1", "2", "3"});
        QCOMPARE(listing.exit, 0);
        QCOMPARE(listing.json()["ports"].toArray().size(), 3);
        QVERIFY(listing.json()["ports"].toArray()[0].toObject()["probe"].isNull());

        const Run r = cli({"--json", "find", "1", "2", "3"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["board"].toInt(), 1);
        QMap<int, QJsonObject> probe;
        for (const QJsonValue& v : j["ports"].toArray())
            probe[v["number"].toInt()] = v["probe"].toObject();
        QCOMPARE(probe[1]["verdict"].toString(), QStringLiteral("board"));
        QVERIFY(!probe[1]["fields"].toObject()["start_rate"].toString().isEmpty());
        QCOMPARE(probe[2]["verdict"].toString(), QStringLiteral("silent"));
        QCOMPARE(probe[3]["verdict"].toString(), QStringLiteral("other"));
        QCOMPARE(probe[3]["reply"].toString(), QStringLiteral("{CU}"));
        QCOMPARE(board.commands(), QStringList{"{CU}"});
        QCOMPARE(silent.read_n(4), QByteArray("{CU}"));
        QCOMPARE(echo.received(), QByteArray("{CU}"));

        const Run plain = cli({"find", "1"});
        QCOMPARE(plain.exit, 0);
        QVERIFY2(plain.out.contains("The board answers on COM 1."), plain.out.constData());

        // -v shows each exchange, as it does for the other commands.
        const Run traced = cli({"-v", "find", "1", "2"});
        QCOMPARE(traced.exit, 0);
        QVERIFY2(traced.err.contains("COM 1 -> {CU}\nCOM 1 <- [0,200,600,5,0,1]\n"),
                 traced.err.constData());
        QVERIFY2(traced.err.contains("COM 2 -> {CU}\nCOM 2 <- (nothing within 1 s)\n"),
                 traced.err.constData());
    }

    // find reads a reply as status does: a board is what status shows as one, whatever
    // came before it; anything else is "other". Board bytes reach the terminal escaped.
    void find_reads_replies_as_status_does_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QByteArray>("shown"); // in find's table
        QTest::newRow("the board")
            << QByteArray("[0,200,600,5,0,1]") << "board" << QByteArray("board [0,200,600,5,0,1]");
        QTest::newRow("garbage before") << QByteArray("x[0,200,600,5,0,1]") << "board"
                                        << QByteArray("board x[0,200,600,5,0,1]");
        QTest::newRow("escape before") << QByteArray("\x1b[2J[0,200,600,5,0,1]") << "board"
                                       << QByteArray("board \\x1b[2J[0,200,600,5,0,1]");
        QTest::newRow("letters") << QByteArray("[a,b,c,d,e,f]") << "other"
                                 << QByteArray("other [a,b,c,d,e,f]");
        QTest::newRow("escape inside") << QByteArray("[0,200,600,5,0,\x1b]0;x\x07]") << "other"
                                       << QByteArray("other [0,200,600,5,0,\\x1b]");
        QTest::newRow("NUL inside") << QByteArray("[0,200,\0"
                                                  "600,5,0,1]",
                                                  18)
                                    << "other" << QByteArray("other [0,200,\\x00600");
    }
    void find_reads_replies_as_status_does() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, verdict);
        QFETCH(QByteArray, shown);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        std::thread board = answer(line, "{CU}", reply);
        const Run json = cli({"--json", "find", "1"});
        board.join();
        const QJsonObject probe = json.json()["ports"].toArray()[0].toObject()["probe"].toObject();
        QCOMPARE(probe["verdict"].toString(), verdict);
        QCOMPARE(probe["reply"].toString().toLatin1(), reply.left(reply.indexOf(']') + 1));
        QCOMPARE(json.exit, verdict == u"board" ? 0 : 1);

        board = answer(line, "{CU}", reply);
        const Run plain = cli({"find", "1"});
        board.join();
        const QByteArray all = plain.out + plain.err;
        QVERIFY2(plain.out.contains(shown), plain.out.constData());
        QVERIFY2(!all.contains('\x1b') && !all.contains('\0') && !all.contains('\x07'),
                 all.toHex().constData());

        board = answer(line, "{CU}", reply);
        const Run status = cli({"-p", "1", "status"});
        board.join();
        QCOMPARE(status.exit, verdict == u"board" ? 0 : 1);
    }

    // --timeout is how long find waits for each port, as for every other command.
    void find_waits_as_long_as_the_timeout_says() {
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        auto late = [&line] {
            return std::thread([&line] {
                if (line.read_n(4, 20000) != "{CU}")
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                line.write("[0,200,600,5,0,1]");
            });
        };
        std::thread board = late();
        const Run hasty = cli({"--json", "find", "1"});
        board.join();
        // Nothing but the one {CU}, or the next board would be out of step.
        QVERIFY(line.write_to_port("{XM}"));
        QCOMPARE(line.read_until("{XM}"), QByteArray("{XM}"));
        const QJsonValue first = hasty.json().value("ports").toArray().at(0);
        QCOMPARE(first["probe"]["verdict"].toString(), QStringLiteral("silent"));
        QVERIFY2(first["probe"]["message"].toString().contains("within 1 s"),
                 hasty.out.constData());

        board = late();
        const Run patient = cli({"--json", "--timeout", "4", "find", "1"});
        board.join();
        QCOMPARE(patient.exit, 0);
        QCOMPARE(patient.json().value("ports").toArray().at(0)["probe"]["verdict"].toString(),
                 QStringLiteral("board"));
        QCOMPARE(patient.json()["board"].toInt(), 1);
    }

    // Two numbers bound to one device (a stable name and the node it leads to) are one
    // board: one row naming both, one {CU}, and the exit status of exactly one board.
    void find_counts_a_device_once() {
        TempConfig config;
        Board board(config, 4); // COM 4: the node itself
        QTemporaryDir dir;
        const QString stable = dir.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1234-if00"));
        QVERIFY(QFile::link(board.board.slave_path(), stable));
        config.bind(1, stable);
        Pty silent;
        config.bind(2, silent.path());
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("4")}},
                              nullptr);

        const Run r = cli({"--json", "find", "1", "2", "4"});
        QCOMPARE(r.exit, 0);
        const QJsonObject j = r.json();
        QCOMPARE(j["board"].toInt(), 4);
        QCOMPARE(j["answered"].toArray(), QJsonArray{4});
        const QJsonArray ports = j["ports"].toArray();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0]["numbers"].toArray(), (QJsonArray{1, 4}));
        QCOMPARE(ports[0]["number"].toInt(), 4); // the stored number names it
        QCOMPARE(ports[0]["stored"].toBool(), true);
        QCOMPARE(ports[0]["probe"]["verdict"].toString(), QStringLiteral("board"));
        QCOMPARE(ports[1]["numbers"].toArray(), QJsonArray{2});
        // A marker sent after find has ended is the next thing the board got: asked once.
        SerialPort marker([&](int) { return std::optional<QString>(board.board.slave_path()); });
        marker.setCommPort(4);
        marker.setPortOpen(true);
        marker.Output("{CV}");
        marker.setPortOpen(false);
        QVERIFY(board.wait_for(QStringLiteral("{CV}")));
        QCOMPARE(board.commands(), (QStringList{"{CU}", "{CV}"}));

        const Run plain = cli({"find", "1", "2", "4"});
        QCOMPARE(plain.exit, 0);
        QVERIFY2(plain.out.contains("* COM 1, 4 "), plain.out.constData());
        QVERIFY2(plain.out.contains("The board answers on COM 4."), plain.out.constData());
    }

    // Exit 1 when no board answered, 3 when a port could not be asked; the closing
    // message says which and why on its own. --no-probe asks nothing: 0 when every port
    // could be asked, 3 when one could not.
    void find_without_a_board_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("message"); // the JSON error's, and stderr's last line
        QTest::newRow("silent") << QStringList{"2"} << 1
                                << "no board answered at 19200,n,8,1: is it on, and are the "
                                   "line settings right?";
        QTest::newRow("missing") << QStringList{"2", "9"} << 3
                                 << "no board answered, and 1 of the ports could not be asked: "
                                    "COM 9 is not present (the ports present: COM %P)";
        QTest::newRow("missing alone") << QStringList{"9", "10"} << 3
                                       << "no board answered, and 2 of the ports could not be "
                                          "asked: COM 9, 10 are not present (the ports "
                                          "present: COM %P)";
        QTest::newRow("held") << QStringList{"2", "3"} << 3
                              << "no board answered, and 1 of the ports could not be asked: "
                                 "COM 3 is held by pid @ (korvan-cli)";
        QTest::newRow("not asked") << QStringList{"--no-probe", "2"} << 0 << QString();
        QTest::newRow("not asked, missing")
            << QStringList{"--no-probe", "2", "9"} << 3
            << "1 of the ports could not be asked: COM 9 is not present (the ports present: "
               "COM %P)";
        QTest::newRow("not asked, held")
            << QStringList{"--no-probe", "3"} << 3
            << "1 of the ports could not be asked: COM 3 is held by pid @ (korvan-cli)";
    }
    void find_without_a_board() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, message);
        TempConfig config;
        Pty silent;
        config.bind(2, silent.path());
        Board held(config, 3);
        Connect holder({"-p", "3"});
        QCOMPARE(holder.greeting["exit"].toInt(), 0);
        message.replace(u'@', QString::number(holder.p.processId()));
        // Besides the two bound here, the machine's own serial ports are present.
        QStringList present;
        for (const QJsonValue& p : cli({"--json", "ports"}).json()["ports"].toArray())
            present << QString::number(p["number"].toInt());
        message.replace(QStringLiteral("%P"), present.join(QStringLiteral(", ")));

        const Run json = cli(QStringList{"--json", "find"} + args);
        QCOMPARE(json.exit, exit);
        QVERIFY(json.json()["board"].isNull());
        QCOMPARE(json.json()["error"].toObject()["message"].toString(), message);
        const Run plain = cli(QStringList{"find"} + args);
        QCOMPARE(plain.exit, exit);
        const QList<QByteArray> lines = plain.err.trimmed().split('\n');
        QCOMPARE(QString::fromUtf8(lines.last()),
                 message.isEmpty() ? QString() : QStringLiteral("korvan-cli: ") + message);
        QVERIFY2(!plain.err.contains("plug in the adapter"), plain.err.constData());
    }

    // Every program that holds a port is named, and the port is not asked.
    void find_names_every_holder() {
        TempConfig config;
        // A marker sent afterwards is the first thing the port gets.
        Pty held_line;
        config.bind(5, held_line.path());
        QProcess holders[2];
        auto end_holders = qScopeGuard([&holders] {
            for (QProcess& h : holders) {
                h.kill();
                h.waitForFinished();
            }
        });
        for (QProcess& h : holders) {
            h.setStandardInputFile(held_line.path());
            h.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(h.waitForStarted(test::kPatience));
        }
        const qint64 low = std::min(holders[0].processId(), holders[1].processId());
        const qint64 high = std::max(holders[0].processId(), holders[1].processId());
        const Run held = cli({"--json", "find", "5"});
        QCOMPARE(held.exit, 3);
        const QJsonObject port = held.json()["ports"].toArray()[0].toObject();
        QCOMPARE(port["holders"].toArray(),
                 (QJsonArray{QJsonObject{{"pid", low}, {"name", "sleep"}},
                             QJsonObject{{"pid", high}, {"name", "sleep"}}}));
        QCOMPARE(port["holder"].toObject(), (QJsonObject{{"pid", low}, {"name", "sleep"}}));
        QVERIFY(port["probe"].isNull());
        const Run plain = cli({"find", "5"});
        QCOMPARE(plain.exit, 3);
        const QByteArray said = plain.out + plain.err;
        QVERIFY2(said.contains(QStringLiteral("held by pid %1 (sleep), pid %2 (sleep); not asked")
                                   .arg(low)
                                   .arg(high)
                                   .toUtf8()),
                 said.constData());
        SerialPort marker([&](int) { return std::optional<QString>(held_line.path()); });
        marker.setCommPort(5);
        marker.setPortOpen(true);
        marker.Output("{CV}");
        marker.setPortOpen(false);
        QCOMPARE(held_line.read_n(4), QByteArray("{CV}"));
    }

    // A watch tells adapters coming and going as they happen, and the stored port coming
    // back as such; it sends nothing to either device.
    void ports_watch_tells_comings_and_goings() {
        TempConfig config;
        Pty a, b;
        QTemporaryDir dir;
        const QString link_a = dir.filePath(QStringLiteral("board")),
                      link_b = dir.filePath(QStringLiteral("other"));
        config.bind(5, link_a);
        config.bind(6, link_b);
        write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("5")}},
                              nullptr);
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), {"ports", "--watch"});
        QVERIFY(p.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        QByteArray err;
        while (!err.contains("watching") && clock.elapsed() < 10000) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        QVERIFY2(err.contains("watching"), err.constData());

        QByteArray seen;
        QVERIFY(QFile::link(a.path(), link_a));
        QVERIFY2(wait_for_output(
                     p, seen, "COM 5 (" + a.path().toUtf8() + ") is back: commands go to it again"),
                 seen.constData());
        QVERIFY(QFile::link(b.path(), link_b));
        QVERIFY2(
            wait_for_output(p, seen, "Serial device " + b.path().toUtf8() + " plugged in as COM 6"),
            seen.constData());
        QVERIFY(QFile::remove(link_b));
        QVERIFY2(wait_for_output(p, seen, "COM 6 (" + b.path().toUtf8() + ") unplugged"),
                 seen.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        for (Pty* line : {&a, &b}) {
            QVERIFY(line->write_to_port("{CU}"));
            QCOMPARE(line->read_until("{CU}"), QByteArray("{CU}"));
        }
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

    // Saved from one board, two settings changed by hand, compared and applied back:
    // the board gets exactly the two commands that differ, then {CU}, and is the same.
    void settings_save_diff_apply() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/line3.kboard");
        Run r = cli({"-p", "1", "settings", "save", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(file_bytes(file),
                 QByteArray("KORVAN BOARD SETTINGS 1\n"
                            "# start_rate, final_rate: steps per second; acceleration: the ramp "
                            "factor;\n"
                            "# step_mode: Full 2-Phase, Full 1-Phase or Half Step; rest_state: on "
                            "or off\n"
                            "start_rate = 200\nfinal_rate = 600\nacceleration = 5\n"
                            "step_mode = Full 2-Phase\nrest_state = on\n"));
        QCOMPARE(board.commands(), QStringList{"{CU}"});
        QCOMPARE(cli({"-p", "1", "set", "ramp", "12"}).exit, 0);
        QCOMPARE(cli({"-p", "1", "set", "power", "off"}).exit, 0);

        r = cli({"-p", "1", "settings", "diff", file});
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.out, QByteArray("acceleration  file 5  board 12\n"
                                   "rest_state    file on  board off\n"));
        QVERIFY2(r.err.contains("the board differs from " + file.toUtf8() +
                                " in acceleration, rest_state"),
                 r.err.constData());

        const qsizetype before = board.commands().size();
        r = cli({"-p", "1", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(board.commands_since(before), QStringList({"{CU}", "{CB5}", "{CP1}", "{CU}"}));
        QCOMPARE(r.out, QByteArray("start_rate    already equal  200\n"
                                   "final_rate    already equal  600\n"
                                   "acceleration  applied        5\n"
                                   "step_mode     already equal  Full 2-Phase\n"
                                   "rest_state    applied        on\n"));

        r = cli({"-p", "1", "--json", "settings", "diff", file});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.json()["settings"].toArray().size(), 5);
        for (const QJsonValue& v : r.json()["settings"].toArray())
            QVERIFY(!v["differs"].toBool());
    }

    // The file's order does not matter; only what differs goes, in one fixed order. With
    // --dry-run the commands are printed and only {CU} is sent.
    void settings_apply_order_and_dry_run() {
        TempConfig config;
        Board board(config);
        const QString file = config.dir() + QStringLiteral("/every.kboard");
        config.write(QStringLiteral("every.kboard"),
                     "KORVAN BOARD SETTINGS 1\nrest_state = off\nstep_mode = wave\n"
                     "acceleration = 0\nfinal_rate = 900\nstart_rate = 100\n");
        Run r = cli({"-p", "1", "--json", "settings", "apply", "--dry-run", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        const QStringList all{"{CI100}", "{CA900}", "{CB0}", "{CC1}", "{CP0}"};
        QCOMPARE(r.json()["would_send"].toVariant().toStringList(), all);
        QCOMPARE(r.json()["sent"].toVariant().toStringList(), QStringList{"{CU}"});
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0); // the marker: the next thing it gets
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CU}"}));

        r = cli({"-p", "1", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(board.commands_since(2), QStringList{"{CU}"} + all + QStringList{"{CU}"});
    }

    // A board that keeps another value: apply fails, names the setting, and says what the
    // board holds; the setting it took is reported as applied.
    void settings_not_taken() {
        TempConfig config;
        Board board(config);
        korvan::sim::Faults ignore_step_mode;
        ignore_step_mode.ignored_settings = {"CC"};
        board.board.set_faults(ignore_step_mode);
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        const QString file = config.dir() + QStringLiteral("/line3.kboard");
        Run r = cli({"-p", "1", "settings", "apply", file});
        QCOMPARE(r.exit, 6);
        QCOMPARE(board.commands(),
                 QStringList({"{CU}", "{CI350}", "{CC2}   (not understood, ignored)", "{CU}"}));
        QVERIFY2(r.out.contains("start_rate    applied        350\n"), r.out.constData());
        QVERIFY2(r.out.contains("step_mode     not taken: sent Half Step, the board reads back "
                                "Full 2-Phase\n"),
                 r.out.constData());
        QVERIFY2(r.err.contains("the board did not take step_mode from " + file.toUtf8()),
                 r.err.constData());
        r = cli({"-p", "1", "--json", "settings", "apply", file});
        QCOMPARE(r.exit, 6);
        const QJsonObject o = r.json();
        QCOMPARE(o["error"].toObject()["kind"].toString(), QStringLiteral("not_taken"));
        const QJsonArray settings = o["settings"].toArray();
        QCOMPARE(settings[3].toObject()["outcome"].toString(), QStringLiteral("not_taken"));
        QCOMPARE(settings[3].toObject()["after"].toString(), QStringLiteral("Full 2-Phase"));
        QCOMPARE(settings[0].toObject()["outcome"].toString(), QStringLiteral("equal"));
    }

    // The read-back that does not come: the settings went, and the tool says so rather
    // than calling them applied.
    void settings_apply_without_read_back() {
        TempConfig config;
        Board board(config);
        board.on_command = [&board](const QString& command) {
            if (command == u"{CC2}")
                board.board.set_faults({.no_reply = true});
        };
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        const Run r =
            cli({"-p", "1", "settings", "apply", config.dir() + QStringLiteral("/line3.kboard")});
        QCOMPARE(r.exit, 1);
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CI350}", "{CC2}", "{CU}"}));
        QVERIFY2(r.out.contains("start_rate    not read back  350\n"), r.out.constData());
        QVERIFY2(r.err.contains("the settings were sent, but the board's could not be read back: "
                                "2 of 2 setting(s) sent (start_rate, step_mode)"),
                 r.err.constData());
    }

    // The sequence a file names goes by the upload, after the settings took; a sequence
    // that cannot go refuses the whole apply before anything is sent.
    void settings_apply_with_sequence() {
        TempConfig config;
        Board board(config);
        QVERIFY(QDir(config.dir()).mkpath(QStringLiteral("seq")));
        QVERIFY(write_sequence_file(config.dir() + QStringLiteral("/seq/pick.kseq"),
                                    {{"IE", "1000", "200", "600", "5", "0", "20"}}, nullptr));
        QVERIFY(QDir(config.dir()).mkpath(QStringLiteral("boards")));
        config.write(QStringLiteral("boards/line3.kboard"),
                     kLine3Settings + "sequence = ../seq/pick.kseq\n");
        const QString file = config.dir() + QStringLiteral("/boards/line3.kboard");
        Run r = cli({"-p", "1", "--json", "settings", "apply", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(board.commands(), QStringList({"{CU}", "{CI350}", "{CC2}", "{CU}",
                                                "{CE1,1,2,1000,200,600,5,20,0}"}));
        QCOMPARE(r.json()["lines_sent"].toInt(), 1);

        // Replaced by --force, the file keeps the sequence the board cannot give back.
        r = cli({"-p", "1", "settings", "save", "--force", file});
        QVERIFY2(r.exit == 0, r.err.constData());
        QVERIFY2(file_bytes(file).endsWith("step_mode = Half Step\nrest_state = on\n"
                                           "sequence = ../seq/pick.kseq\n"),
                 file_bytes(file).constData());

        config.write(QStringLiteral("seq/pick.kseq"),
                     "KORVAN SEQUENCE 1\nIE|1000|200|6{0|5|0|20\n");
        const qsizetype before = board.commands().size();
        r = cli({"-p", "1", "settings", "apply", file});
        QCOMPARE(r.exit, 4);
        QVERIFY2(r.err.contains("pick.kseq"), r.err.constData());
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0);
        QCOMPARE(board.commands_since(before), QStringList{"{CU}"});
    }

    // What is refused sends nothing and changes no file: a file already there without
    // --force, a bad file (with its line), an option of another action.
    void settings_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        QTest::newRow("save over a file")
            << QStringList{"settings", "save", "line3.kboard"} << 4
            << "line3.kboard: the file exists; nothing was read or written (--force replaces it)";
        QTest::newRow("unknown key")
            << QStringList{"settings", "apply", "bad.kboard"} << 4
            << "bad.kboard, line 3: unknown key \"ramp\" (the keys are start_rate, final_rate, "
               "acceleration, step_mode, rest_state, sequence)";
        QTest::newRow("diff of a bad file") << QStringList{"settings", "diff", "bad.kboard"} << 4
                                            << "bad.kboard, line 3: unknown key \"ramp\"";
        QTest::newRow("missing") << QStringList{"settings", "diff", "none.kboard"} << 4
                                 << "none.kboard: the file does not exist";
        QTest::newRow("--force on apply")
            << QStringList{"settings", "apply", "--force", "line3.kboard"} << 2
            << "--force is for settings save";
        QTest::newRow("--dry-run on save")
            << QStringList{"settings", "save", "--dry-run", "new.kboard"} << 2
            << "--dry-run is for settings apply";
        QTest::newRow("no action") << QStringList{"settings", "line3.kboard"} << 2
                                   << "usage: korvan-cli settings save FILE [--force]";
    }
    void settings_refused() {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, said);
        TempConfig config;
        Board board(config);
        config.write(QStringLiteral("line3.kboard"), kLine3Settings);
        config.write(QStringLiteral("bad.kboard"),
                     "KORVAN BOARD SETTINGS 1\nstart_rate = 200\nramp = 5\n");
        for (QString& a : args)
            if (a.endsWith(QStringLiteral(".kboard")))
                a = config.dir() + u'/' + a;
        const Run r = cli(QStringList{"-p", "1"} + args);
        QCOMPARE(r.exit, exit);
        QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
        QCOMPARE(file_bytes(config.dir() + QStringLiteral("/line3.kboard")), kLine3Settings);
        QVERIFY(!QFileInfo::exists(config.dir() + QStringLiteral("/new.kboard")));
        QCOMPARE(cli({"-p", "1", "status"}).exit, 0);
        QCOMPARE(board.commands(), QStringList{"{CU}"});
    }

    // The adapter pulled while the tool holds the port: it ends by itself, names the
    // device, and never carries on with whatever has the name next.
    void line_that_goes_away_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("replug"); // another device bound to the number at once
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("jog") << "jog" << false << QByteArray("{CS32}")
                             << QByteArray("The stop command did not reach the board: the motor "
                                           "may still be turning.");
        QTest::newRow("jog, replugged") << "jog" << true << QByteArray("{CS32}")
                                        << QByteArray("the motor may still be turning");
        QTest::newRow("upload") << "upload" << false << QByteArray("{CE1,3,2,1000,200,600,5,20,0}")
                                << QByteArray("upload stopped after line 1 of 3");
        QTest::newRow("upload, replugged")
            << "upload" << true << QByteArray("{CE1,3,2,1000,200,600,5,20,0}")
            << QByteArray("upload stopped after line 1 of 3");
    }
    void line_that_goes_away() {
        QFETCH(QString, command);
        QFETCH(bool, replug);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, told);
        TempConfig config;
        auto line = std::make_unique<Pty>();
        const QString device = line->path();
        config.bind(1, device);
        const QString file = config.dir() + QStringLiteral("/three.kseq");
        const SequenceLine step{"IE", "1000", "200", "600", "5", "0", "20"};
        QVERIFY(write_sequence_file(file, {step, step, step}, nullptr));
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI),
                QStringList{"-p", "1"} +
                    (command == u"jog" ? QStringList{"jog", "cw"} : QStringList{"upload", file}));
        QCOMPARE(line->read_n(first.size(), 10000), first);
        line.reset(); // the far side hangs up and its node goes
        std::unique_ptr<Pty> next;
        if (replug) {
            next = std::make_unique<Pty>();
            config.bind(1, next->path());
        }
        if (!p.waitForFinished(10000)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            QFAIL("the tool did not notice the line going away");
        }
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 3);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(
            err.contains(
                QStringLiteral("COM 1 (%1): the device was disconnected.").arg(device).toUtf8()),
            err.constData());
        QVERIFY2(err.contains(told), err.constData());
        if (next) {
            QVERIFY(next->write_to_port("{CU}"));
            QCOMPARE(next->read_until("{CU}"), QByteArray("{CU}"));
        }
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
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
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
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}"));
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
        QVERIFY(line.write_to_port("{CU}"));
        QCOMPARE(line.read_until("{CU}"), QByteArray("{CU}")); // not even the good first line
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
        QVERIFY(p.waitForFinished(korvan::test::kPatience));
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

    // Bytes from the board that a terminal would act on (an escape sequence, a NUL) are
    // printed escaped, as the traffic log shows them, wherever they appear.
    void board_bytes_reach_the_terminal_escaped_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command"); // what the board waits for
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QByteArray>("shown"); // on stdout or stderr
        const QByteArray screen("\x1b[2J\x1b[5m\x00", 9);
        QTest::newRow("status, raw line")
            << QStringList{"status"} << QByteArray("{CU}") << screen + "[0,200,600,5,0,1]" << 0
            << QByteArray("\\x1b[2J\\x1b[5m\\x00[0,200,600,5,0,1]");
        QTest::newRow("status, error") << QStringList{"status"} << QByteArray("{CU}")
                                       << QByteArray("[0,200,600,5,0,\x1b]0;x\x07]") << 1
                                       << QByteArray(": [0,200,600,5,0,\\x1b]");
        QTest::newRow("pins, error")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[0,1\x00\x1b[6n]", 10) << 1
            << QByteArray("[0,1\\x00\\x1b[6n]");
        QTest::newRow("send --reply")
            << QStringList{"send", "{CV}", "--reply"} << QByteArray("{CV}") << screen + "]" << 0
            << QByteArray("\\x1b[2J\\x1b[5m\\x00]");
        QTest::newRow("-v") << QStringList{"-v", "pins"} << QByteArray("{CV}")
                            << screen + "[0,1,0,0]" << 0
                            << QByteArray("<- \\x1b[2J\\x1b[5m\\x00[0,1,0,0]");
        QTest::newRow("jog, error")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("[1\x1b[8m]") << 1 << QByteArray("[1\\x1b[8m]");
        QTest::newRow("did not end")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[\x1b[2J") << 1
            << QByteArray("did not end within 1 s: [\\x1b[2J");
    }
    void board_bytes_reach_the_terminal_escaped() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, exit);
        QFETCH(QByteArray, shown);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        std::thread board = answer(line, command, reply);
        const Run r = cli(QStringList{"-p", "1"} + args);
        board.join();
        QCOMPARE(r.exit, exit);
        const QByteArray all = r.out + r.err;
        QVERIFY2(all.contains(shown), all.constData());
        QVERIFY2(!all.contains('\x1b') && !all.contains('\0') && !all.contains('\x07'),
                 all.toHex().constData());
    }

    // A reply is read from its last "[", and its fields must be what the command gets
    // from the board; anything else is no answer.
    void replies_are_checked_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QByteArray>("out"); // exit 0: how stdout begins; else on stderr
        const QStringList status{"status"};
        const QByteArray cu("{CU}");
        QTest::newRow("status after garbage")
            << status << cu << QByteArray("XY[0,200,600,5,0,1]") << 0
            << QByteArray("Current Location (Steps From Home)  0\n");
        QTest::newRow("status, rest state 7") << status << cu << QByteArray("[0,200,600,5,0,7]")
                                              << 1 << QByteArray(": [0,200,600,5,0,7]");
        QTest::newRow("status, rest state banana")
            << status << cu << QByteArray("[0,200,600,5,0,banana]") << 1
            << QByteArray(": [0,200,600,5,0,banana]");
        QTest::newRow("status, seven fields") << status << cu << QByteArray("[0,200,600,5,0,1,1]")
                                              << 1 << QByteArray(": [0,200,600,5,0,1,1]");
        QTest::newRow("status, letters")
            << status << cu << QByteArray("[a,b,c,d,e,f]") << 1 << QByteArray(": [a,b,c,d,e,f]");
        QTest::newRow("status, five fields") << status << cu << QByteArray("[0,200,600,5,0]") << 1
                                             << QByteArray(": [0,200,600,5,0]");
        QTest::newRow("jog after garbage")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("Y[75]") << 0 << QByteArray("75\n");
        QTest::newRow("jog, negative")
            << QStringList{"jog", "ccw", "--for", "0.1"} << QByteArray("{CS33}{CS31}")
            << QByteArray("[-75]") << 0 << QByteArray("-75\n");
        QTest::newRow("jog, not a number")
            << QStringList{"jog", "cw", "--for", "0.1"} << QByteArray("{CS32}{CS31}")
            << QByteArray("[7x5]") << 1 << QByteArray("not one it gives: [7x5]");
        QTest::newRow("pins after garbage")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("Z[0,1,0,0]") << 0
            << QByteArray("[0,1,0,0]\n");
        QTest::newRow("pins, letters")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[on]") << 1
            << QByteArray("not one it gives: [on]");
        // A late answer to {CU} that comes while {CV} waits is no pin reply.
        QTest::newRow("pins, six fields")
            << QStringList{"pins"} << QByteArray("{CV}") << QByteArray("[1,200,600,5,0,1]") << 1
            << QByteArray("not one it gives: [1,200,600,5,0,1]");
    }
    void replies_are_checked() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, exit);
        QFETCH(QByteArray, out);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        std::thread board = answer(line, command, reply);
        const Run r = cli(QStringList{"-p", "1"} + args);
        board.join();
        QCOMPARE(r.exit, exit);
        if (exit == 0) {
            QVERIFY2(r.out.startsWith(out), r.out.constData());
        } else {
            QVERIFY2(r.err.contains(out), r.err.constData());
            QVERIFY2(r.out.isEmpty(), r.out.constData()); // no value printed
        }
    }

    // The simulated board's own garbage fault, end to end, in JSON.
    void garbage_before_the_reply_is_not_a_value() {
        TempConfig config;
        Board board(config);
        sim::Faults garbage;
        garbage.garbage = "XY";
        board.board.set_faults(garbage);
        const Run r = cli({"-p", "1", "--json", "status"});
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(r.json()["location"].toString(), QStringLiteral("0"));
        QCOMPARE(r.json()["raw"].toString(), QStringLiteral("XY[0,200,600,5,0,1]"));
    }

    // A reply that hits the size cap says so, rather than blaming the time.
    void endless_reply_is_too_long() {
        TempConfig config;
        Board board(config);
        sim::Faults flood;
        flood.flood = true;
        board.board.set_faults(flood);
        const Run r = cli({"-p", "1", "pins"});
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.err.contains("was too long: 4096 bytes without an end"), r.err.constData());
        QVERIFY2(!r.err.contains("did not end within"), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
    }

    // With --json a command stopped by a signal while it waits for a reply still prints
    // its one object.
    void json_when_interrupted_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::newRow("status, Ctrl-C") << QStringList{"status"} << "{CU}" << int(SIGINT);
        QTest::newRow("pins, SIGTERM") << QStringList{"pins"} << "{CV}" << int(SIGTERM);
        QTest::newRow("send --reply, Ctrl-C")
            << QStringList{"send", "{CU}", "--reply"} << "{CU}" << int(SIGINT);
        // Without --json the wait ends as soon, with the message alone.
        QTest::newRow("plain status, Ctrl-C") << QStringList{"status"} << "{CU}" << int(SIGINT);
        QTest::newRow("plain pins, SIGTERM") << QStringList{"pins"} << "{CV}" << int(SIGTERM);
    }
    void json_when_interrupted() {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QFETCH(int, signal);
        TempConfig config;
        Pty line;
        config.bind(1, line.path());
        const bool json = !QString::fromLatin1(QTest::currentDataTag()).startsWith("plain");
        QProcess p;
        p.start(QStringLiteral(KORVAN_CLI), QStringList{"-p", "1", "--timeout", "60"} +
                                                (json ? QStringList{"--json"} : QStringList{}) +
                                                args);
        QCOMPARE(line.read_n(command.size(), 10000), command.toLatin1());
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(korvan::test::kPatience)); // well before the 60 s
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
        if (!json) {
            const QByteArray err = p.readAllStandardError();
            QVERIFY2(err.contains("ended by SIG") && err.contains(command.toLatin1()),
                     err.constData());
            QCOMPARE(p.readAllStandardOutput(), QByteArray());
            return;
        }
        const QJsonObject j = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(j["command"].toString(), args[0]);
        QCOMPARE(j["exit"].toInt(), 128 + signal);
        QCOMPARE(j["error"].toObject()["kind"].toString(), QStringLiteral("interrupted"));
        QCOMPARE(j["sent"].toArray(), QJsonArray{command});
    }

    // A ramp the board cannot run gets no figure, where the Time label would show one.
    void ramp_time_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("rate 0") << QStringList{"0", "600", "5"} << QByteArray("a rate reads as 0");
        QTest::newRow("negative start")
            << QStringList{"-1", "600", "5"} << QByteArray("the start rate \"-1\" is below 0");
        QTest::newRow("negative max")
            << QStringList{"200", "-600", "5"} << QByteArray("the max rate \"-600\" is below 0");
        QTest::newRow("20-digit start")
            << QStringList{"12345678901234567890", "600", "5"} << QByteArray("too fast to time");
        QTest::newRow("20-digit max")
            << QStringList{"200", "99999999999999999999", "5"} << QByteArray("too fast to time");
        QTest::newRow("endless") << QStringList{"1e999", "600", "5"} << QByteArray("too fast");
        QTest::newRow("negative ramp")
            << QStringList{"200", "600", "-5"} << QByteArray("the ramp factor \"-5\" is below 0");
    }
    void ramp_time_refused() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        TempConfig config;
        const Run r = cli(QStringList{"ramp-time"} + args);
        QCOMPARE(r.exit, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY2(r.out.isEmpty(), r.out.constData());
    }

    // With --json, a command line that is wrong after a known command names that command.
    void json_usage_error_names_the_command_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        QTest::newRow("option of another command")
            << QStringList{"mode", "pc", "--for", "1"} << "mode";
        QTest::newRow("unknown option after it") << QStringList{"status", "--bogus"} << "status";
        QTest::newRow("bad port after it") << QStringList{"pins", "-p", "0"} << "pins";
        QTest::newRow("unknown option first") << QStringList{"--bogus", "status"} << "";
        QTest::newRow("unknown command") << QStringList{"fly"} << "";
    }
    void json_usage_error_names_the_command() {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        TempConfig config;
        const Run r = cli(QStringList{"--json"} + args);
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.json()["command"].toString(), command);
        QCOMPARE(r.json()["error"].toObject()["kind"].toString(), QStringLiteral("usage"));
    }

    // The completion works on a bare bash, without the bash-completion package.
    void bash_completion_without_its_package_data() {
        QTest::addColumn<QString>("typed"); // the words so far; the last one is completed
        QTest::addColumn<QString>("offered");
        QTest::newRow("command") << "korvan-cli st"
                                 << "status";
        QTest::newRow("mode") << "korvan-cli mode te"
                              << "teach";
        QTest::newRow("after an option") << "korvan-cli -p 3 jog c"
                                         << "ccw cw";
        QTest::newRow("set power") << "korvan-cli set power o"
                                   << "off on";
        QTest::newRow("upload file") << "korvan-cli upload pi"
                                     << "pick.kseq";
        // The numbers bound in [Ports], as -p and find take them.
        QTest::newRow("port number") << "korvan-cli -p \"\""
                                     << "12 3"; // sorted as text
        QTest::newRow("find's ports") << "korvan-cli find 3 1"
                                      << "12";
        // Words are counted as the command's, an option's value not among them.
        QTest::newRow("code after an option") << "korvan-cli run --start 200 I"
                                              << "ID IE IM IN";
        QTest::newRow("set step-mode") << "korvan-cli set step-mode h"
                                       << "half";
        QTest::newRow("command's options") << "korvan-cli send --re"
                                           << "--reply";
        QTest::newRow("a step count is no option") << "korvan-cli run IE -2"
                                                   << "";
        QTest::newRow("connect's own word") << "korvan-cli jog-st"
                                            << "";
    }
    void bash_completion_without_its_package() {
        QFETCH(QString, typed);
        QFETCH(QString, offered);
        QTemporaryDir work;
        QFile(work.filePath(QStringLiteral("pick.kseq"))).open(QIODevice::WriteOnly);
        TempConfig config;
        config.bind(3, QStringLiteral("/dev/ttyS0"));
        config.bind(12, QStringLiteral("/dev/ttyS1"));
        const QString script =
            QStringLiteral(
                "source \"$1\"\nCOMP_WORDS=(%1)\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
                "_korvan_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n")
                .arg(typed);
        QProcess p;
        p.setWorkingDirectory(work.path());
        // korvan-cli as the user has it, on PATH.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KORVAN_CLI)).path() + u':' +
                                               env.value(QStringLiteral("PATH")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"),
                {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                 script, QStringLiteral("bash"),
                 QStringLiteral(KORVAN_SOURCE_DIR "/src/cli/korvan-cli.bash")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), offered);
    }

    void documented_examples_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < examples().size(); ++i)
            QTest::newRow(examples()[i].name) << int(i);
    }
    void documented_examples() {
        QFETCH(int, index);
        const Example& e = examples()[std::size_t(index)];
        TempConfig config;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The build folder's paths as docs/ gives them, from wherever the build is.
        const std::pair<QString, QString> built[] = {
            {QStringLiteral("build/sim/korvan-sim"), QStringLiteral(KORVAN_SIM)},
            {QStringLiteral("build/src/cli/korvan-cli"), QStringLiteral(KORVAN_CLI)}};
        for (const auto& [path, target] : built) {
            QVERIFY(QDir(work.path()).mkpath(QFileInfo(path).path()));
            QVERIFY(QFile::link(target, work.filePath(path)));
        }
        QVERIFY(write_sequence_file(work.filePath(QStringLiteral("pick.kseq")),
                                    {{"IE", "1000", "200", "600", "5", "0", "20"}}, nullptr));
        // The settings file the examples compare and apply; the save example makes its own.
        if (!e.lines.join(u' ').contains(QStringLiteral("settings save"))) {
            QFile settings(work.filePath(QStringLiteral("line3.kboard")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(kLine3Settings + "sequence = pick.kseq\n");
        }
        std::unique_ptr<Board> board;
        if (!e.fresh) {
            board = std::make_unique<Board>(config, 3);
            config.bind(5, board->board.slave_path());
            write_profile_strings(kComPortSection, {{QStringLiteral("port"), QStringLiteral("3")}},
                                  nullptr);
        }
        QString script, command;
        for (QString line : e.lines) {
            if (!line.contains(QStringLiteral("korvan-sim "))) {
                command = line;
                continue;
            }
            // The board stays in the background; the next line goes once it says where
            // it is.
            if (line.endsWith(QStringLiteral(" &")))
                line.chop(2);
            script += line + QStringLiteral(" >sim.log 2>&1 </dev/null &\nsim=$!\n"
                                            "for i in $(seq 1200); do grep -q '^korvan-sim: COM' "
                                            "sim.log && break; sleep 0.1; done\n");
        }
        script += script.isEmpty()
                      ? QStringLiteral("exec ") + command + u'\n'
                      : command + QStringLiteral("\nrc=$?\nkill $sim; wait $sim\nexit $rc\n");
        QProcess p;
        p.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KORVAN_CLI)).path() + u':' +
                                               QFileInfo(QStringLiteral(KORVAN_SIM)).path() + u':' +
                                               env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(p.waitForStarted(10000));
        p.closeWriteChannel(); // nothing typed: connect reads the end of its input
        if (e.exit == 130) {   // "until Ctrl-C"
            QVERIFY(board->wait_for(QStringLiteral("{CS32}"), 30000));
            ::kill(pid_t(p.processId()), SIGINT);
        }
        QVERIFY2(p.waitForFinished(60000), qPrintable(script));
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == e.exit,
                 qPrintable(QStringLiteral("exit %1: %2 %3")
                                .arg(p.exitCode())
                                .arg(QString::fromLocal8Bit(err), script)));
        QVERIFY2(out.contains(e.out), out.constData());
    }

    // The examples run above are the documents' own, no more and no fewer.
    void documented_examples_are_the_documents() {
        QSet<QString> run;
        for (const Example& e : examples())
            for (const QString& line : e.lines)
                run.insert(line);
        QSet<QString> documented;
        const QString source = QStringLiteral(KORVAN_SOURCE_DIR);
        for (const char* page : {"/src/cli/korvan-cli.1", "/data/korvan-sim.1", "/data/korvan.1"})
            documented += man_examples(source + QLatin1String(page));
        // The pages a reader is pointed to: README.md, ARCHITECTURE.md and every page of docs/.
        QStringList pages{source + QStringLiteral("/README.md"),
                          source + QStringLiteral("/ARCHITECTURE.md")};
        const QDir docs(source + QStringLiteral("/docs"));
        for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files))
            pages << docs.filePath(name);
        QVERIFY2(pages.size() > 2, qPrintable(docs.path() + QStringLiteral(" holds no pages")));
        for (const QString& page : pages) {
            QVERIFY2(!file_lines(page).isEmpty(),
                     qPrintable(page + QStringLiteral(" cannot be read")));
            documented += markdown_examples(page);
        }
        const QSet<QString> not_run = documented - run, not_documented = run - documented;
        QVERIFY2(not_run.isEmpty(), qPrintable(QStringLiteral("documented, not run: ") +
                                               QStringList(not_run.values()).join(" | ")));
        QVERIFY2(not_documented.isEmpty(),
                 qPrintable(QStringLiteral("run, not documented: ") +
                            QStringList(not_documented.values()).join(" | ")));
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
            QVERIFY(p.waitForFinished(korvan::test::kPatience));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 5);
            QVERIFY(p.readAllStandardError().contains("the output could not be written"));
        }
    }
};

QTEST_GUILESS_MAIN(TestKorvanCli)
#include "test_korvan_cli.moc"

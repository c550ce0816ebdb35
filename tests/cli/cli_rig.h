#pragma once

// What the korvan-cli tests share: the tool run as a child process, the simulated board
// bound as a port number with every command it gets recorded, and `korvan-cli connect`
// talked to a line at a time.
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

namespace cli_rig {

struct Run {
    int exit = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

inline Run cli(const QStringList& args, int ms = korvan::test::kPatience) {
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

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The settings files' examples: the board answers [0,200,600,5,0,1] until told otherwise.
inline const QByteArray kLine3Settings =
    "KORVAN BOARD SETTINGS 1\n# line 3, after the new gearbox\n"
    "start_rate = 350\nfinal_rate = 600\nacceleration = 5\n"
    "step_mode = Half Step\nrest_state = on\n";

// `korvan-cli connect`, talked to a line at a time. Its stdout is a pipe of the test's
// own, so that the test can stop reading it (a reader that went away).
struct Connect {
    QProcess p;
    int out = -1;
    int in = -1; // the test's own end of its stdin, when `p` is not the connection
    QByteArray buffer;
    QByteArray last_line; // the last answer as it came, for what JSON reading would change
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
        last_line = buffer.left(nl);
        buffer.remove(0, nl + 1);
        return QJsonDocument::fromJson(last_line).object();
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

// Reads what a process prints until a line holds `text`.
inline bool wait_for_output(QProcess& p, QByteArray& seen, const QByteArray& text, int ms = 10000) {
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
inline std::thread answer(Pty& line, QByteArray command, QByteArray reply) {
    return std::thread([&line, command, reply] {
        if (line.read_n(command.size(), 20000) == command)
            line.write(reply);
    });
}

} // namespace cli_rig

using namespace cli_rig;

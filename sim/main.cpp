// korvan-sim: a simulated Korvan board on a pseudo-terminal, for trying the setup
// program without hardware and for testing it end to end.
#include "sim/port_binding.h"
#include "sim/pty_board.h"

#include "core/board_settings.h"
#include "core/settings_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTime>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace korvan::sim;

namespace {

// Shared by say() and complain(), so that lines written from more than one thread, such as the log
// callback and the main loop, do not interleave.
std::mutex print_mutex;

void say(const QString& line) {
    std::lock_guard lock(print_mutex);
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so a process reading stdout through a pipe sees each line, including the
    // start-up announcement it may be waiting for.
    std::fflush(stdout);
}

void complain(const QString& line) {
    std::lock_guard lock(print_mutex);
    std::fputs(("korvan-sim: " + line + "\n").toLocal8Bit().constData(), stderr);
}

QString stamp() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// "ip2 1", "ip2 0" or "status", typed on the simulator's terminal.
void console_line(PtyBoard& board, const QString& text) {
    // Example: "  IP2   1 " becomes ["ip2", "1"], which switches input 2 on and then prints the
    // summary.
    const QStringList w = text.simplified().toLower().split(u' ', Qt::SkipEmptyParts);
    if (w.isEmpty())
        return;
    if (w.size() == 2 && w[0].size() == 3 && w[0].startsWith(QStringLiteral("ip")) &&
        w[0][2] >= u'1' && w[0][2] <= u'4' && (w[1] == u"0" || w[1] == u"1")) {
        const int pin = w[0][2].digitValue();
        // Every model access here goes through with_model; the model's header relies on the front
        // end to serialise calls.
        board.with_model([&](BoardModel& m) { m.set_input(pin, w[1] == u"1"); });
    } else if (w[0] != u"status") {
        // Any word other than a pin command or "status" prints this help and no summary. A valid
        // pin command falls through to print the summary.
        say(QStringLiteral("commands: ip1..ip4 0|1 (set an input pin), status"));
        return;
    }
    QString summary;
    board.with_model([&](BoardModel& m) { summary = m.summary(); });
    say(QStringLiteral("board: ") + summary);
}

std::optional<qint64> parse_int(const QString& text) {
    bool ok = false;
    // toLongLong fails on empty or non-numeric text, which gives nullopt; spaces around the number
    // are trimmed first.
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Signals are taken from a descriptor in this thread, so every thread must block them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Blocked before QCoreApplication and PtyBoard exist, so threads they start inherit the mask.
    // The signals then stay pending for signalfd below instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvan-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVAN_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("A simulated Korvan board on a pseudo-terminal.\n\n"
                       "It answers {CU}, {CV} and {CS31} as the board does, keeps its settings, "
                       "position and taught sequence, and moves the motor in time at the rates "
                       "set. With --bind it appears in the setup program's port list as COM N.\n"
                       "While it runs, type 'ip1 1' .. 'ip4 0' to set an input pin, 'status' to "
                       "see the board. It ends on Ctrl-C or SIGTERM and removes its binding."));
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption bind(
        {QStringLiteral("b"), QStringLiteral("bind")},
        QStringLiteral("Bind the board as port N in the settings file's "
                       "[Ports] section ('auto': the lowest free number, which also becomes "
                       "the program's port when none is stored yet)."),
        QStringLiteral("N"));
    const QCommandLineOption set_port(QStringLiteral("set-port"),
                                      QStringLiteral("With --bind: also make N the program's port "
                                                     "when no port is stored yet."));
    const QCommandLineOption log({QStringLiteral("l"), QStringLiteral("log")},
                                 QStringLiteral("Print every command and reply with a timestamp."));
    const QCommandLineOption pins(
        QStringLiteral("pins"), QStringLiteral("Input pins IP1..IP4 at start, e.g. 0100 (IP2 on)."),
        QStringLiteral("bits"));
    const QCommandLineOption limits(
        QStringLiteral("limits"),
        QStringLiteral("Limit switches: IP1 at or below LOW steps, IP2 at or above HIGH."),
        QStringLiteral("LOW,HIGH"));
    const QCommandLineOption no_reply(QStringLiteral("no-reply"),
                                      QStringLiteral("Fault: never answer."));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Fault: answer only after MS milliseconds."),
                                   QStringLiteral("MS"));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Fault: send replies one byte at a time, MS "
                                                  "milliseconds apart."),
                                   QStringLiteral("MS"));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
                                     QStringLiteral("Fault: send TEXT before every reply."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption no_bracket(QStringLiteral("no-bracket"),
                                        QStringLiteral("Fault: leave the closing ] off replies."));
    const QCommandLineOption flood(QStringLiteral("flood"),
                                   QStringLiteral("Fault: answer with bytes that never end."));
    const QCommandLineOption hang_up(QStringLiteral("hang-up"),
                                     QStringLiteral("Fault: send half a reply, then hang up the "
                                                    "line; the board comes back on a new "
                                                    "pseudo-terminal (and rebinds its port)."));
    const QCommandLineOption reject(
        QStringLiteral("reject"),
        QStringLiteral("Fault: ignore the command of one setting (start_rate, final_rate, "
                       "acceleration, step_mode or rest_state), so that {CU} keeps reporting "
                       "the old value. May be given more than once."),
        QStringLiteral("KEY"));
    cli.addOptions({bind, set_port, log, pins, limits, no_reply, delay, split, garbage, no_bracket,
                    flood, hang_up, reject});
    // process() handles --help and --version itself and ends the program on unknown options.
    cli.process(app);

    Faults faults;
    faults.no_reply = cli.isSet(no_reply);
    faults.no_bracket = cli.isSet(no_bracket);
    faults.flood = cli.isSet(flood);
    faults.hang_up = cli.isSet(hang_up);
    faults.garbage = cli.value(garbage).toLatin1();
    // Each --reject key must name an entry of kSettings. setting_command builds that setting's
    // command with the value "0", and mid(1, 2) takes the two-letter code after the opening brace.
    for (const QString& key : cli.values(reject)) {
        const korvan::SettingInfo* found = nullptr;
        for (const korvan::SettingInfo& i : korvan::kSettings)
            if (key == QLatin1String(i.key))
                found = &i;
        if (!found) {
            complain(QStringLiteral("--reject wants start_rate, final_rate, acceleration, "
                                    "step_mode or rest_state, not \"%1\"")
                         .arg(key));
            return 2;
        }
        faults.ignored_settings.push_back(
            korvan::setting_command(found->setting, QStringLiteral("0")).mid(1, 2).toLatin1());
    }
    // --delay and --split share one parser: each pair points at the option and at the Faults field
    // it fills.
    for (const auto& [option, field] :
         {std::pair{&delay, &faults.delay_ms}, std::pair{&split, &faults.byte_gap_ms}}) {
        if (!cli.isSet(*option))
            continue;
        const auto ms = parse_int(cli.value(*option));
        // Accepts 0 to 600000 milliseconds; text that is not a number, or a value outside that
        // range, ends the program with status 2.
        if (!ms || *ms < 0 || *ms > 600000) {
            complain(QStringLiteral("--%1 wants milliseconds, 0 to 600000")
                         .arg(option->names().first()));
            return 2;
        }
        *field = int(*ms);
    }

    std::optional<int> port;
    bool bind_auto = false;
    if (cli.isSet(bind)) {
        const QString v = cli.value(bind).trimmed();
        bind_auto = v == u"auto";
        if (bind_auto) {
            // Port 0 lets bind_port choose the number; the chosen number is read back from
            // binding->port below.
            port = 0; // chosen as the binding is written
        } else {
            const auto n = parse_int(v);
            if (!n || *n < 1 || *n > 32767) {
                complain(QStringLiteral("--bind wants a port number from 1 to 32767, or 'auto'"));
                return 2;
            }
            port = int(*n);
        }
    } else if (cli.isSet(set_port)) {
        complain(QStringLiteral("--set-port needs --bind"));
        return 2;
    }

    std::unique_ptr<PtyBoard> board;
    try {
        // A failure in the constructor arrives as an exception; it is reported and ends the
        // program with status 1.
        board = std::make_unique<PtyBoard>();
    } catch (const std::exception& e) {
        complain(QString::fromLocal8Bit(e.what()));
        return 1;
    }

    QString error;
    bool bad_value = false;
    // The model is set up before start(), so the first command already meets the faults, pins and
    // limits. Errors are flagged in bad_value because the lambda cannot return from main.
    board->with_model([&](BoardModel& m) {
        m.set_faults(faults);
        if (cli.isSet(pins)) {
            const QString bits = cli.value(pins).trimmed();
            // "0100" switches IP2 on and the others off. "012" or "01a0" is refused before any pin
            // is set.
            if (bits.size() != 4 || bits.contains(QRegularExpression(QStringLiteral("[^01]"))))
                bad_value = true;
            for (int i = 0; i < 4 && !bad_value; ++i)
                m.set_input(i + 1, bits[i] == u'1');
        }
        if (cli.isSet(limits)) {
            const QStringList ends = cli.value(limits).split(u',');
            const auto low = ends.size() == 2 ? parse_int(ends[0]) : std::nullopt;
            const auto high = ends.size() == 2 ? parse_int(ends[1]) : std::nullopt;
            // "--limits -500,2000" gives IP1 at or below -500 and IP2 at or above 2000. "5,5", a
            // single value or non-numbers set bad_value.
            if (!low || !high || *low >= *high)
                bad_value = true;
            else
                m.set_limits(low, high);
        }
    });
    if (bad_value) {
        complain(QStringLiteral("--pins wants four digits 0 or 1; --limits wants LOW,HIGH "
                                "with LOW below HIGH"));
        return 2;
    }

    std::optional<Binding> binding;
    std::mutex binding_mutex;
    bool port_stored = false;
    if (port) {
        // The binding ties the port number to the board's pseudo-terminal path in the settings
        // file; on failure, error holds the reason.
        binding = bind_port(*port, board->slave_path(), &error);
        if (!binding) {
            complain(QStringLiteral("cannot bind COM %1: %2")
                         .arg(*port ? QString::number(*port) : QStringLiteral("(auto)"), error));
            return 1;
        }
        port = binding->port;
        // "auto" is the way to try the tools on a fresh account: the port it finds becomes
        // theirs too, unless one is stored already.
        port_stored = (cli.isSet(set_port) || bind_auto) && store_port_if_unset(*port, &error);
    }

    if (cli.isSet(log))
        board->on_log([](const QString& line) { say(stamp() + u' ' + line); });
    // Runs when the board moves to a new pseudo-terminal, possibly on another thread.
    // binding_mutex guards binding here, and main holds it while releasing.
    board->on_new_line([&](const QString& path) {
        std::lock_guard lock(binding_mutex);
        QString why;
        if (binding && !rebind(*binding, path, &why))
            complain(QStringLiteral("cannot rebind COM %1: %2").arg(binding->port).arg(why));
        say(binding ? QStringLiteral("korvan-sim: COM %1 now on %2").arg(binding->port).arg(path)
                    : QStringLiteral("korvan-sim: board now on %1").arg(path));
    });
    // Started only after the callbacks are set, so no log line or new-line event comes before they
    // exist.
    board->start();

    // Announced once the board answers, so whoever waits for this line can start.
    if (binding) {
        say(QStringLiteral("korvan-sim: COM %1 on %2 (bound in %3)")
                .arg(binding->port)
                .arg(binding->device, korvan::settings_path()));
        if (!binding->previous.isEmpty())
            say(QStringLiteral("korvan-sim: COM %1 was bound to %2; it gets it back at the end")
                    .arg(binding->port)
                    .arg(binding->previous));
        if (port_stored) {
            say(QStringLiteral("korvan-sim: the program's port is now COM %1").arg(binding->port));
        } else if (cli.isSet(set_port) || bind_auto) {
            // The stored port was left alone because one existed; if it differs, the user is told
            // which port to choose instead.
            const QString stored =
                korvan::profile_string(korvan::kComPortSection, QStringLiteral("port"));
            if (stored != QString::number(binding->port))
                say(QStringLiteral("korvan-sim: the program's port stays COM %1; choose COM %2 "
                                   "in Setup > Comms Port to talk to the simulated board")
                        .arg(stored)
                        .arg(binding->port));
        }
    } else {
        say(QStringLiteral("korvan-sim: board on %1 (not bound to a port number: see --bind)")
                .arg(board->slave_path()));
    }
    if (faults.any())
        say(QStringLiteral("korvan-sim: misbehaving on request (see --help)"));

    // Wait for a signal, taking console lines meanwhile.
    const int sfd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    bool console = true;
    QByteArray typed;
    int rc = 0;
    while (true) {
        // poll ignores a negative descriptor, which drops stdin once it has ended.
        pollfd p[2] = {{sfd, POLLIN, 0}, {console ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            rc = 1;
            break;
        }
        // A stop signal ends the loop with status 0; the siginfo is read only to consume it.
        if (p[0].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const auto n = ::read(sfd, &info, sizeof info);
            break;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // End of input or a read error turns the console off, and the loop then waits for a
            // signal alone.
            if (n <= 0) {
                console = false; // no console (e.g. started in the background)
                continue;
            }
            typed.append(buf, n);
            qsizetype nl;
            // Only complete lines are acted on; any remainder waits in typed for more input.
            while ((nl = typed.indexOf('\n')) >= 0) {
                console_line(*board, QString::fromLocal8Bit(typed.left(nl)));
                typed.remove(0, nl + 1);
            }
            // A partial line longer than 1024 bytes is thrown away, which keeps the buffer
            // bounded.
            if (typed.size() > 1024)
                typed.clear();
        }
    }

    // The board stops first, and binding_mutex is held through the release, so the release never
    // runs alongside a rebind from on_new_line.
    board->stop();
    std::lock_guard lock(binding_mutex);
    if (binding) {
        // A failed release is reported, but it does not change the exit status.
        if (release_binding(*binding, &error))
            say(QStringLiteral("korvan-sim: COM %1 released").arg(binding->port));
        else
            complain(QStringLiteral("cannot release COM %1: %2").arg(binding->port).arg(error));
    }
    return rc;
}

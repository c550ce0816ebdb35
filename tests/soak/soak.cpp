// Long use against the simulated board with faults switched on at random: every
// command the program wrote must reach the board exactly once, in order; no file
// descriptor may leak and peak memory must not grow. Run by `make soak`.
// Usage: korvan-soak [exchanges]   (default 10000)
#include "link/commands.h"
#include "link/link.h"
#include "sim/pty_board.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <mutex>

using namespace korvan;

namespace {

// The echo path runs, as in the windows, with nothing to show it.
struct EchoOn : Echo {
    // Echo reports itself enabled so the link builds the echo text on each exchange, and the
    // setters discard it.
    bool echo_enabled() const override { return true; }
    void set_tx_echo(const QString&) override {}
    void set_rx_echo(const QString&) override {}
};

// Counts the entries in /proc/self/fd, one per open descriptor of this process on Linux. The
// counts before and after the run are compared to find leaks.
int open_fds() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// VmHWM in /proc/self/status is the peak resident set, as in "VmHWM:   5120 kB". The number after
// the label is returned, or 0 when no such line is read.
long peak_rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 10000;

    std::mutex log_mutex;
    QStringList board_log;
    sim::PtyBoard board;
    // Only lines starting with "<- ", which is what the board received, are kept. The prefix is
    // stripped so they compare directly with the commands the program wrote.
    board.on_log([&](const QString& line) {
        if (line.startsWith(QStringLiteral("<- "))) {
            std::lock_guard<std::mutex> lock(log_mutex);
            board_log << line.mid(3);
        }
    });
    board.start();

    // The lookup ignores the port number and returns whatever path the board has when it is
    // called.
    SerialPort com([&](int) { return std::optional<QString>(board.slave_path()); });
    com.setSettings(QStringLiteral("19200,n,8,1"));
    Link link(com);
    EchoOn echo;

    const QStringList kinds{cmd::state(QStringLiteral("0")),
                            cmd::demo(true),
                            cmd::stop_power(true),
                            cmd::start_rate(QStringLiteral("200")),
                            cmd::state(cmd::kJogCw),
                            cmd::state(cmd::kJogStop),
                            cmd::current_settings(),
                            cmd::pin_status(),
                            QStringLiteral("{IE100,200,600,5,0}")};
    QStringList program_log;
    int failures = 0, faulted = 0, replies = 0;
    long rss_early = 0;
    const int fds_before = open_fds();
    QElapsedTimer clock;
    clock.start();
    auto* rng = QRandomGenerator::global();

    for (int i = 0; i < total; ++i) {
        sim::Faults faults;
        if (rng->bounded(100) < 2) { // a fault on one exchange in fifty
            ++faulted;
            switch (rng->bounded(7)) {
            case 0:
                faults.no_reply = true;
                break;
            case 1:
                // The delay runs from 50 to 1499 ms, so some replies arrive within the link's
                // one-second time-out and others miss it.
                faults.delay_ms = int(rng->bounded(50, 1500));
                break;
            case 2:
                faults.byte_gap_ms = 3;
                break;
            case 3:
                faults.garbage = "\x00\xffjunk";
                break;
            case 4:
                faults.no_bracket = true;
                break;
            case 5:
                faults.flood = true;
                break;
            default:
                faults.hang_up = true;
                break;
            }
        }
        board.set_faults(faults);
        const QString text = kinds[int(rng->bounded(kinds.size()))];
        try {
            // Each kind takes its own path: plain send, full transaction or read-back.
            const int path = int(rng->bounded(3));
            // Settings and pin status are always read back with query. For other commands, path 0
            // means a plain send when no reply is expected, and everything else goes through
            // transaction.
            if (text == cmd::current_settings() || text == cmd::pin_status())
                link.query(text, echo, true);
            else if (path == 0 && !Link::awaits_reply(text))
                link.plain_send(text);
            else
                link.transaction(text, echo);
            // A command is logged as written only after the call returns. A failure other than a
            // disconnection leaves it out of the log.
            program_log << text;
            if (Link::awaits_reply(text))
                replies += link.rx_data.endsWith(u']');
        } catch (const PortError& e) {
            ++failures;
            // Written before the line went down: the board has it.
            if (e.failure() == PortFailure::Disconnected)
                program_log << text;
        }
        // Peak memory is sampled after a tenth of the exchanges, so growth during start-up does
        // not count against the run.
        if (i == total / 10)
            rss_early = peak_rss_kb();
    }
    // Switching faults off and pausing before stop gives the board time to log the last command it
    // took.
    board.set_faults({});
    QThread::msleep(100);
    board.stop();

    const int fds_after = open_fds();
    const long rss_end = peak_rss_kb();
    std::lock_guard<std::mutex> lock(log_mutex);
    // Equal lists mean every written command arrived exactly once and in the same order.
    const bool same = board_log == program_log;
    std::printf("exchanges %d, with a fault %d, failed %d, complete replies %d (of those awaited), "
                "%.1f s\n",
                total, faulted, failures, replies, double(clock.elapsed()) / 1000.0);
    std::printf("commands written %lld, received by the board %lld: %s\n",
                qlonglong(program_log.size()), qlonglong(board_log.size()),
                same ? "same, in order" : "DIFFERENT");
    std::printf("open descriptors before %d, after %d\n", fds_before, fds_after);
    std::printf("peak RSS after %d exchanges %ld kB, at the end %ld kB\n", total / 10, rss_early,
                rss_end);
    if (!same) {
        // The search goes only up to the shorter list. If one list is a prefix of the other,
        // nothing is printed here, and the counts above show the gap.
        for (int i = 0; i < qMin(board_log.size(), program_log.size()); ++i)
            if (board_log[i] != program_log[i]) {
                std::printf("first difference at %d: program %s, board %s\n", i,
                            qPrintable(program_log[i]), qPrintable(board_log[i]));
                break;
            }
    }
    // Passes only with identical logs, no more descriptors than at the start, and less than 4096
    // kB growth in peak memory since the early sample.
    const bool ok = same && fds_after <= fds_before && rss_end - rss_early < 4096;
    std::printf("%s\n", ok ? "soak ok" : "soak FAILED");
    return ok ? 0 : 1;
}

// Measures what the program costs beyond the serial line, against plain system calls
// doing the same work in the same run. See bench/README.md.
#include "harness.h"

#include "link/link.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/magic.h>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace bench;

namespace {

// At 19200 baud a character (start, 8 data, stop) takes 10 bits.
double wire_micros(int chars) {
    return chars * 10.0 / 19200.0 * 1e6;
}

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::ptsname(master);
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { ::close(master); }
};

// The far side: reads whatever comes and, when `reply` is set, answers each "}" at once.
class FarSide {
  public:
    FarSide(int master, std::string reply) : master_(master), reply_(std::move(reply)) {
        thread_ = std::thread([this] { run(); });
    }
    ~FarSide() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        char buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            const int r = ::poll(&p, 1, 5);
            if (r <= 0 || !(p.revents & POLLIN)) {
                if (p.revents & POLLHUP)
                    ::usleep(50); // no slave open right now
                continue;
            }
            const ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '}' && !reply_.empty())
                    (void)!::write(master_, reply_.data(), reply_.size());
        }
    }
    int master_;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int raw_open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::flock(fd, LOCK_EX | LOCK_NB);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B19200);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void raw_send(const std::string& path) {
    const int fd = raw_open(path);
    (void)!::write(fd, "{CS0}", 5);
    ::tcdrain(fd);
    ::close(fd);
}

void raw_transaction(const std::string& path, const char* command = "{CS31}") {
    const int fd = raw_open(path);
    ::tcflush(fd, TCIFLUSH);
    (void)!::write(fd, command, std::strlen(command));
    char c = 0;
    while (c != ']') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        if (::read(fd, &c, 1) != 1)
            break;
    }
    ::close(fd);
}

struct NoEcho : korvan::Echo {
    bool echo_enabled() const override { return false; }
    void set_tx_echo(const QString&) override {}
    void set_rx_echo(const QString&) override {}
};

struct Pair {
    std::vector<double> ours, base;
};

template <class Ours, class Base> Pair interleaved(int rounds, Ours ours, Base base) {
    Pair p;
    for (int i = 0; i < rounds + 10; ++i) {
        auto t = Clock::now();
        ours();
        const double o = micros_since(t);
        t = Clock::now();
        base();
        const double b = micros_since(t);
        if (i >= 10) { // the first rounds warm caches and the lock folder
            p.ours.push_back(o);
            p.base.push_back(b);
        }
    }
    return p;
}

Figure difference_figure(const char* name, const Pair& p, double wire) {
    const Stats o = stats(p.ours), b = stats(p.base);
    const double diff = o.median - b.median;
    const double limit = 0.1 * wire;
    return {name,
            fmt("%.0f us (%.0f)", o.median, o.p99),
            fmt("%.0f us (%.0f)", b.median, b.p99),
            fmt("diff %.0f us", diff),
            fmt("<= %.0f us", limit),
            diff <= limit};
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u); // not the far side's thread
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double micros = 0;
    long max_rss_kb = 0;
};

// Starts a program and times it until it prints its "painted" line.
Run time_start(const std::string& program, char** envp) {
    int out[2];
    (void)!::pipe(out);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp) != 0)
        return {};
    ::close(out[1]);
    Run r;
    char buf[64];
    while (::read(out[0], buf, sizeof buf) > 0) {
        if (r.micros == 0)
            r.micros = micros_since(start);
    }
    ::close(out[0]);
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    r.max_rss_kb = u.ru_maxrss;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// Runs a program to its end and returns the time from spawn to exit (0 on failure).
double time_process(const std::vector<std::string>& args, char** envp) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = micros_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : 0;
}

bool lock_folder_is_tmpfs() {
    struct statfs s {};
    return ::statfs("/run/lock", &s) == 0 && s.f_type == TMPFS_MAGIC;
}

// An X server of its own for the start-up runs, on the first free display number.
struct Xvfb {
    pid_t pid = -1;
    std::string display; // ":N"; empty when no server could be started
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),
                        const_cast<char*>("1280x1024x24"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        nullptr};
        const bool started = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (started && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!started)
            pid = -1;
        else if (!number.empty() && c == '\n')
            display = ":" + number;
    }
    ~Xvfb() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Platform {
    const char* name;
    std::vector<std::string> env;
};

std::vector<std::string> env_with(std::vector<std::string> env,
                                  std::initializer_list<std::string> more) {
    env.insert(env.end(), more);
    return env;
}

double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(0.9 * double(v.size())))];
}

// A helper benchmark in a process of its own on the offscreen platform; what it printed.
QByteArray run_offscreen(const std::string& program, const std::vector<std::string>& env_text,
                         int limit_ms = 120000) {
    QProcess p;
    QStringList env;
    for (const auto& e : env_text)
        env << QString::fromStdString(e);
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    p.setEnvironment(env);
    p.start(QString::fromStdString(program), {});
    p.waitForFinished(limit_ms);
    return p.readAllStandardOutput();
}

// The program against its own main window built with Qt alone (the floor of what showing
// that window costs: what the program adds is its own), and one bare Qt window of the same
// size as a reference line, started in turn (which goes first changes every round), the
// first rounds only warming the page cache. The goal is on the median of the per-round
// ratios to the same window: a round's starts share the machine's load.
void startup_figures(const std::string& dir, const Platform& platform, double time_goal,
                     double memory_goal, const std::function<void(const Figure&)>& report) {
    std::vector<char*> envp;
    for (const auto& e : platform.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    constexpr int kRounds = 25, kWarm = 2;
    const std::string programs[] = {"start_korvan", "start_minimal", "start_same_window"};
    std::vector<double> t[3], m[3], t_ratio, m_ratio, t_floor, m_floor, t_same, m_same;
    for (int i = 0; i < kRounds + kWarm; ++i) {
        Run r[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            r[which] = time_start(dir + "/" + programs[which], envp.data());
        }
        if (i < kWarm)
            continue;
        for (int k = 0; k < 3; ++k) {
            t[k].push_back(r[k].micros / 1000.0);
            m[k].push_back(double(r[k].max_rss_kb) / 1024.0);
        }
        // A start that never painted (0) counts as endlessly slow, not as fast.
        auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 1e9; };
        t_ratio.push_back(ratio(r[0].micros, r[1].micros));
        m_ratio.push_back(ratio(double(r[0].max_rss_kb), double(r[1].max_rss_kb)));
        t_floor.push_back(ratio(r[2].micros, r[1].micros));
        m_floor.push_back(ratio(double(r[2].max_rss_kb), double(r[1].max_rss_kb)));
        t_same.push_back(ratio(r[0].micros, r[2].micros));
        m_same.push_back(ratio(double(r[0].max_rss_kb), double(r[2].max_rss_kb)));
    }
    const std::string name = std::string("start-up, ") + platform.name;
    const Stats o = stats(t[0]), b = stats(t[1]), f = stats(t[2]), r = stats(t_same);
    const Stats mo = stats(m[0]), mb = stats(m[1]), mf = stats(m[2]), mr = stats(m_same);
    report({name, fmt("%.1f ms (p90 %.1f)", o.median, p90(t[0])),
            fmt("%.1f ms (p90 %.1f)", f.median, p90(t[2])), fmt("ratio %.2f", r.median),
            fmt("<= %.2f", time_goal), r.median <= time_goal});
    std::printf("  %s, %d rounds against the same window in Qt alone: difference %.1f ms, ratio "
                "of medians %.2f\n",
                platform.name, kRounds, o.median - f.median, o.median / f.median);
    report({std::string("memory, ") + platform.name,
            fmt("%.1f MB (p90 %.1f)", mo.median, p90(m[0])),
            fmt("%.1f MB (p90 %.1f)", mf.median, p90(m[2])), fmt("ratio %.2f", mr.median),
            fmt("<= %.2f", memory_goal), mr.median <= memory_goal});
    // Not a goal: the bare window, this machine's pace, and where the window's own cost
    // lies against it.
    std::printf("  %s, a bare window: %.1f ms, %.1f MB; the program against it: time %.2f, "
                "memory %.2f; the same window in Qt alone against it: time %.2f, memory %.2f\n",
                platform.name, b.median, mb.median, stats(t_ratio).median, stats(m_ratio).median,
                stats(t_floor).median, stats(m_floor).median);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    // Named groups only, when any are named: "korvan-bench start-up ports".
    const QStringList only = QCoreApplication::arguments().mid(1);
    auto wanted = [&only](const char* group) {
        return only.isEmpty() || only.contains(QLatin1String(group));
    };
    int ok = 0, all = 0;
    auto report = [&](const Figure& f) {
        print(f);
        ++all;
        ok += f.ok;
    };

    std::printf("lock folder /run/lock: %s\n",
                lock_folder_is_tmpfs()
                    ? "tmpfs (as on a desktop)"
                    : "on disk: the two send figures include a disk-backed lock");
    print_header();

    Pty pty;
    const QString slave = QString::fromStdString(pty.slave);
    korvan::SerialPort com([&](int) { return std::optional<QString>(slave); });
    com.setSettings(QStringLiteral("19200,n,8,1"));
    korvan::Link link(com);
    NoEcho echo;

    if (wanted("link")) {
        FarSide far(pty.master, "");
        const Pair p = interleaved(
            300, [&] { link.plain_send(QStringLiteral("{CS0}")); }, [&] { raw_send(pty.slave); });
        report(difference_figure("plain send", p, wire_micros(5)));
    }
    if (wanted("link")) {
        FarSide far(pty.master, "[1234]");
        const Pair p = interleaved(
            300, [&] { link.transaction(QStringLiteral("{CS31}"), echo); },
            [&] { raw_transaction(pty.slave); });
        report(difference_figure("reply turnaround", p, wire_micros(12)));
    }
    if (wanted("link")) {
        // The same turnaround with the traffic log recording and not: the difference is
        // what recording costs an exchange, measured in the noise of a whole exchange.
        FarSide far(pty.master, "[1234]");
        const Pair p = interleaved(
            1000,
            [&] {
                link.traffic.set_enabled(true);
                link.transaction(QStringLiteral("{CS31}"), echo);
            },
            [&] {
                link.traffic.set_enabled(false);
                link.transaction(QStringLiteral("{CS31}"), echo);
            });
        link.traffic.set_enabled(true);
        const Stats o = stats(p.ours), b = stats(p.base);
        report({"turnaround, recorded", fmt("%.0f us (%.0f)", o.median, o.p99),
                fmt("%.0f us (%.0f)", b.median, b.p99), fmt("diff %.1f us", o.median - b.median),
                "-", true});
    }
    if (wanted("link")) {
        // What recording adds to an exchange, alone: the record the link makes of one
        // "{CS31}" answered by "[1234]", into a full ring.
        korvan::TrafficLog ring;
        const QString device = slave;
        const QString text = QStringLiteral("{CS31}");
        const QByteArray reply("[1234]");
        auto record_one = [&] {
            korvan::Exchange e;
            e.time_ms = QDateTime::currentMSecsSinceEpoch();
            e.port = 1;
            korvan::keep_logged(text.toLatin1(), &e.sent, &e.sent_size);
            e.device = device;
            e.wait_us = 100;
            korvan::keep_logged(reply, &e.received, &e.received_size);
            e.outcome = korvan::Exchange::Outcome::Reply;
            ring.record(std::move(e));
        };
        for (int i = 0; i < korvan::TrafficLog::kCapacity; ++i)
            record_one();
        std::vector<double> per_exchange;
        for (int round = 0; round < 21; ++round) {
            const auto t = Clock::now();
            for (int i = 0; i < 10000; ++i)
                record_one();
            per_exchange.push_back(micros_since(t) / 10000.0);
        }
        const Stats s = stats(per_exchange);
        report({"recording cost", fmt("%.2f us (%.2f)", s.median, s.p99), "-",
                fmt("%.2f us", s.median), "< 1 us", s.median < 1.0});
    }
    if (wanted("link")) {
        // A full ring of the board's longest usual exchange, and of floods cut to what
        // the log keeps.
        auto ring_megabytes = [&](const QByteArray& sent, const QByteArray& reply) {
            const size_t before = mallinfo2().uordblks;
            {
                auto ring = std::make_unique<korvan::TrafficLog>();
                for (int i = 0; i < korvan::TrafficLog::kCapacity; ++i) {
                    korvan::Exchange e;
                    korvan::keep_logged(sent, &e.sent, &e.sent_size);
                    korvan::keep_logged(reply, &e.received, &e.received_size);
                    e.device = slave;
                    ring->record(std::move(e));
                }
                const size_t full = mallinfo2().uordblks;
                return double(full - before) / (1024.0 * 1024.0);
            }
        };
        const double usual = ring_megabytes("{CE32767,32767,10,-2000000,20000,20000,99,99999,2}",
                                            "[12345,2000,600,5,0,1]");
        const double flood = ring_megabytes(QByteArray(4096, 'x'), QByteArray(4096, 'y'));
        report({"traffic ring memory", fmt("%.1f MB", usual), "-",
                fmt("%.1f MB (floods %.1f)", usual, flood), "<= 5 MB",
                flood <= 5.0 && usual <= 5.0});
    }
    if (wanted("link")) {
        FarSide far(pty.master, ""); // never answers
        std::vector<double> per_second;
        for (int i = 0; i < 3; ++i) {
            const double cpu0 = cpu_seconds();
            const auto t = Clock::now();
            link.transaction(QStringLiteral("{CS31}"), echo);
            const double waited = micros_since(t) / 1e6;
            per_second.push_back((cpu_seconds() - cpu0) * 1000.0 / waited);
        }
        const Stats s = stats(per_second);
        report({"waiting costs nothing", fmt("%.2f ms CPU/s (%.2f)", s.median, s.p99), "-",
                fmt("%.2f ms CPU/s", s.median), "<= 10 ms CPU/s", s.median <= 10.0});
    }

    // Start-up and memory, as whole processes, on the offscreen platform and on an X server.
    QTemporaryDir config;
    QDir().mkpath(config.path() + "/korvan");
    {
        QFile ini(config.path() + "/korvan/korvan.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[Com Port]\nport=1\nsettings=19200,n,8,1\n[Ports]\n1=" + slave.toLocal8Bit() +
                  "\n");
        QFile motor(config.path() + "/korvan/KORVAN_SETUP.TXT");
        motor.open(QIODevice::WriteOnly);
        motor.write("4\r\n");
    }
    std::vector<std::string> env_text{"XDG_CONFIG_HOME=" + config.path().toStdString(),
                                      "XDG_RUNTIME_DIR=" + config.path().toStdString(),
                                      "HOME=" + config.path().toStdString(), "PATH=/usr/bin:/bin"};
    const Platform offscreen{"offscreen", env_with(env_text, {"QT_QPA_PLATFORM=offscreen"})};
    if (wanted("start-up"))
        startup_figures(dir, offscreen, 1.03, 1.02, report);
    if (wanted("start-up")) {
        Xvfb x;
        if (x.display.empty()) {
            report({"start-up, X", "no Xvfb", "-", "-", "<= 1.03", false});
        } else {
            const Platform xcb{"X",
                               env_with(env_text, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display})};
            startup_figures(dir, xcb, 1.03, 1.02, report);
        }
    }

    // korvan-cli as a whole process against the shell doing the same by hand: stty
    // sets the line raw, printf writes the bytes (sh and stty, two processes).
    if (wanted("cli")) {
        FarSide far(pty.master, "");
        const std::vector<std::string> ours{KORVAN_CLI, "mode", "pc"};
        const std::vector<std::string> base{
            "/bin/sh", "-c", "stty -F \"$0\" raw 19200 && printf '{CS0}' > \"$0\"", pty.slave};
        // What any program on Qt Core and SerialPort pays before it does anything.
        const std::vector<std::string> floor{dir + "/cli_floor"};
        std::vector<char*> envp;
        for (const auto& e : env_text)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::vector<double> o, b, f;
        bool failed = false;
        for (int i = 0; i < 32; ++i) {
            const double to = time_process(ours, envp.data());
            const double tb = time_process(base, envp.data());
            const double tf = time_process(floor, envp.data());
            failed |= to == 0 || tb == 0 || tf == 0;
            if (i >= 2) { // warm the page cache
                o.push_back(to / 1000.0);
                b.push_back(tb / 1000.0);
                f.push_back(tf / 1000.0);
            }
        }
        const Stats so = stats(o), sb = stats(b), sf = stats(f);
        const double ratio = so.median / sb.median;
        report({"cli mode pc", fmt("%.2f ms (%.2f)", so.median, so.p99),
                fmt("%.2f ms (%.2f)", sb.median, sb.p99), fmt("ratio %.2f", ratio), "<= 1.5",
                !failed && ratio <= 1.5});
        report({"cli floor: Qt loaded", fmt("%.2f ms (%.2f)", sf.median, sf.p99),
                fmt("%.2f ms (%.2f)", sb.median, sb.p99), fmt("ratio %.2f", sf.median / sb.median),
                "-", !failed});
    }

    // A script's requests through one `korvan-cli connect`: what one {CU} costs beyond
    // the same exchange made by hand on a port held open (against its wire time), and
    // 1000 of them against 1000 runs of the tool, each opening the port again.
    if (wanted("connect")) {
        FarSide far(pty.master, "[0,200,600,5,0,1]");
        QProcess connect;
        QProcessEnvironment env;
        for (const auto& e : env_text) {
            const QString pair = QString::fromStdString(e);
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        }
        connect.setProcessEnvironment(env);
        connect.start(QStringLiteral(KORVAN_CLI),
                      {QStringLiteral("--device"), slave, QStringLiteral("connect")});
        auto answer = [&] {
            while (!connect.canReadLine())
                if (!connect.waitForReadyRead(5000))
                    return QByteArray();
            return connect.readLine();
        };
        bool failed = !answer().contains("\"exit\":0");
        int id = 0;
        auto request = [&] {
            connect.write(QStringLiteral("{\"id\":%1,\"command\":\"send\",\"args\":[\"{CU}\"],"
                                         "\"reply\":true}\n")
                              .arg(++id)
                              .toLatin1());
            failed |= !answer().contains("[0,200,600,5,0,1]");
        };
        const int held = raw_open(pty.slave);
        auto by_hand = [&] {
            ::tcflush(held, TCIFLUSH);
            (void)!::write(held, "{CU}", 4);
            char c = 0;
            while (c != ']') {
                pollfd p{held, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0 || ::read(held, &c, 1) != 1)
                    break;
            }
        };
        const Pair p = interleaved(300, request, by_hand);
        ::close(held);
        Figure f = difference_figure("connect {CU}", p, wire_micros(4 + 17));
        f.ok = f.ok && !failed;
        report(f);

        const auto t = Clock::now();
        for (int i = 0; i < 1000; ++i)
            request();
        const double one_connect = micros_since(t) / 1e6;
        connect.closeWriteChannel();
        connect.waitForFinished(10000);
        std::vector<char*> envp;
        for (const auto& e : env_text)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::vector<std::string> one_call{KORVAN_CLI, "--device", pty.slave,
                                                "send",     "{CU}",     "--reply"};
        double separate = 0;
        for (int i = 0; i < 1000; ++i) {
            const double us = time_process(one_call, envp.data());
            failed |= us == 0;
            separate += us / 1e6;
        }
        report({"1000 {CU}, one connect", fmt("%.2f s", one_connect),
                fmt("%.2f s (1000 calls)", separate), fmt("ratio %.1f", separate / one_connect),
                "-", !failed});
    }

    // How soon a connection's running jog is stopped for each cause with each kind of work
    // under way: from the cause to "{CS31}" on the wire, in a process of its own (it is the
    // parent, and a subreaper).
    if (wanted("stop")) {
        // Thirty cases of twenty rounds, each a connection of its own: minutes.
        const QByteArray out = run_offscreen(dir + "/bench_stop", env_text, 900000);
        const char* causes[][2] = {{"end-of-input", "eof"},   {"jog-stop", "jog-stop"},
                                   {"signal", "signal"},      {"suspend", "Ctrl-Z"},
                                   {"parent-died", "parent"}, {"reader-gone", "reader gone"}};
        const char* works[][2] = {{"jog", "jog"},
                                  {"upload", "upload"},
                                  {"reply-wait", "reply wait"},
                                  {"settings-apply", "settings apply"},
                                  {"stalled-reader", "stalled reader"}};
        for (const auto& cause : causes)
            for (const auto& work : works) {
                double med = -1, p99 = -1;
                bool failed = false;
                for (const QByteArray& line : out.split('\n')) {
                    const QList<QByteArray> f = line.split(' ');
                    if (f.size() == 3 && f[0] == "failed" && f[1] == cause[0] && f[2] == work[0])
                        failed = true;
                    if (f.size() == 5 && f[0] == "stop" && f[1] == cause[0] && f[2] == work[0]) {
                        med = f[3].toDouble();
                        p99 = f[4].toDouble();
                    }
                }
                // The goal is on the p99: every stop must be prompt, not most of them.
                report({std::string("stop: ") + cause[1] + ", " + work[1],
                        failed ? std::string("a stop never came") : fmt("%.1f ms (%.1f)", med, p99),
                        "-", fmt("p99 %.1f ms", p99), "<= 5 ms",
                        !failed && med >= 0 && p99 <= 5.0});
            }
    }

    // The Teach window's table at its limit, in a process of its own.
    if (wanted("table")) {
        const QByteArray out = run_offscreen(dir + "/bench_table", env_text);
        double store_med = -1, store_p99 = 0, rebuild_med = -1, rebuild_p99 = 0, grown = -1;
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3 && f[0] == "store") {
                store_med = f[1].toDouble();
                store_p99 = f[2].toDouble();
            } else if (f.size() == 3 && f[0] == "rebuild") {
                rebuild_med = f[1].toDouble();
                rebuild_p99 = f[2].toDouble();
            } else if (f.size() == 2 && f[0] == "memory") {
                grown = f[1].toDouble();
            }
        }
        report({"store at the limit", fmt("%.2f ms (%.2f)", store_med, store_p99), "-",
                fmt("%.2f ms", store_med), "<= 5 ms", store_med >= 0 && store_med <= 5.0});
        report({"list rebuild", fmt("%.2f ms (%.2f)", rebuild_med, rebuild_p99), "-",
                fmt("%.2f ms", rebuild_med), "<= 50 ms", rebuild_med >= 0 && rebuild_med <= 50.0});
        report({"table memory", fmt("%.1f MB", grown), "-", fmt("%.1f MB", grown), "<= 20 MB",
                grown >= 0 && grown <= 20.0});
    }

    // The Move Profile at the largest move, in a process of its own.
    if (wanted("profile")) {
        const QByteArray out = run_offscreen(dir + "/bench_move_profile", env_text);
        double repaint_med = -1, repaint_p99 = 0, key_med = -1, key_p99 = 0;
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3 && f[0] == "repaint") {
                repaint_med = f[1].toDouble();
                repaint_p99 = f[2].toDouble();
            } else if (f.size() == 3 && f[0] == "keystroke") {
                key_med = f[1].toDouble();
                key_p99 = f[2].toDouble();
            }
        }
        // A frame at 60 Hz is 16.7 ms: a repaint in a quarter of it, and a keystroke's
        // whole work in half, leave room for everything else.
        report({"profile repaint", fmt("%.2f ms (%.2f)", repaint_med, repaint_p99), "-",
                fmt("%.2f ms", repaint_med), "<= 4 ms", repaint_med >= 0 && repaint_med <= 4.0});
        report({"profile keystroke", fmt("%.2f ms (%.2f)", key_med, key_p99), "-",
                fmt("%.2f ms", key_med), "<= 8 ms", key_med >= 0 && key_med <= 8.0});
    }

    // Adapters coming and going, in a process of its own.
    if (wanted("ports")) {
        const QByteArray out = run_offscreen(dir + "/bench_port_notice", env_text);
        double n_med = -1, n_p99 = 0, idle_ours = -1, idle_base = 0;
        double l_med = -1, l_p99 = 0, h_med = -1, h_p99 = 0;
        int l_found = 0, h_found = 0;
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 4 && f[0] == "listing") {
                l_med = f[1].toDouble();
                l_p99 = f[2].toDouble();
                l_found = f[3].toInt();
            } else if (f.size() == 4 && f[0] == "listing_here") {
                h_med = f[1].toDouble();
                h_p99 = f[2].toDouble();
                h_found = f[3].toInt();
            } else if (f.size() == 3 && f[0] == "notice") {
                n_med = f[1].toDouble();
                n_p99 = f[2].toDouble();
            } else if (f.size() == 3 && f[0] == "idle") {
                idle_ours = f[1].toDouble();
                idle_base = f[2].toDouble();
            }
        }
        // A PC's ttys, two of them serial ports (both must be found), against a
        // millisecond: the listing runs when a window opens and at each notice.
        report({"port listing, 100 ttys", fmt("%.0f us (%.0f)", l_med, l_p99), "-",
                fmt("%.0f us", l_med), "<= 1000 us", l_found == 2 && l_med >= 0 && l_med <= 1000});
        report({"port listing, here", fmt("%.0f us (%.0f)", h_med, h_p99), "-",
                fmt("%.0f ports", double(h_found)), "-", h_med >= 0});
        report({"port notice", fmt("%.1f ms (%.1f)", n_med, n_p99), "-", fmt("p99 %.1f ms", n_p99),
                "<= 500 ms", n_med >= 0 && n_p99 <= 500.0});
        // Both sleep in the kernel; what the watch may add is a rounding error.
        report({"port watch, idle", fmt("%.2f ms CPU/5 s", idle_ours),
                fmt("%.2f ms CPU/5 s", idle_base), fmt("%+.2f ms", idle_ours - idle_base),
                "<= +1 ms", idle_ours >= 0 && idle_ours - idle_base <= 1.0});
    }

    std::printf("summary: %d of %d figures ok%s\n", ok, all, ok == all ? "" : " (some over)");
    return ok == all ? 0 : 1;
}

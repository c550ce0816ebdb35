// Measures what the program costs beyond the serial line, against plain system calls
// doing the same work in the same run. See bench/README.md.
#include "harness.h"

#include "link/link.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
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
double wire_micros(int chars) { return chars * 10.0 / 19200.0 * 1e6; }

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

void raw_transaction(const std::string& path) {
    const int fd = raw_open(path);
    ::tcflush(fd, TCIFLUSH);
    (void)!::write(fd, "{CS31}", 6);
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
    return {name, fmt("%.0f us (%.0f)", o.median, o.p99), fmt("%.0f us (%.0f)", b.median, b.p99),
            fmt("diff %.0f us", diff), fmt("<= %.0f us", limit), diff <= limit};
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    int ok = 0, all = 0;
    auto report = [&](const Figure& f) {
        print(f);
        ++all;
        ok += f.ok;
    };

    std::printf("lock folder /run/lock: %s\n",
                lock_folder_is_tmpfs() ? "tmpfs (as on a desktop)"
                                       : "on disk: the two send figures include a disk-backed lock");
    print_header();

    Pty pty;
    const QString slave = QString::fromStdString(pty.slave);
    korvan::SerialPort com([&](int) { return std::optional<QString>(slave); });
    com.setSettings(QStringLiteral("19200,n,8,1"));
    korvan::Link link(com);
    NoEcho echo;

    {
        FarSide far(pty.master, "");
        const Pair p = interleaved(
            300, [&] { link.plain_send(QStringLiteral("{CS0}")); }, [&] { raw_send(pty.slave); });
        report(difference_figure("plain send", p, wire_micros(5)));
    }
    {
        FarSide far(pty.master, "[1234]");
        const Pair p = interleaved(
            300, [&] { link.transaction(QStringLiteral("{CS31}"), echo); },
            [&] { raw_transaction(pty.slave); });
        report(difference_figure("reply turnaround", p, wire_micros(12)));
    }
    {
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

    // Start-up and memory, as whole processes on the offscreen platform.
    QTemporaryDir config;
    QDir().mkpath(config.path() + "/korvan");
    {
        QFile ini(config.path() + "/korvan/korvan.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[Com Port]\nport=1\nsettings=19200,n,8,1\n[Ports]\n1=" + slave.toLocal8Bit() + "\n");
        QFile motor(config.path() + "/korvan/KORVAN_SETUP.TXT");
        motor.open(QIODevice::WriteOnly);
        motor.write("4\r\n");
    }
    std::vector<std::string> env_text{"QT_QPA_PLATFORM=offscreen",
                                      "XDG_CONFIG_HOME=" + config.path().toStdString(),
                                      "XDG_RUNTIME_DIR=" + config.path().toStdString(),
                                      "HOME=" + config.path().toStdString(),
                                      "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<double> t_ours, t_base, m_ours, m_base;
    for (int i = 0; i < 17; ++i) {
        const Run o = time_start(dir + "/start_korvan", envp.data());
        const Run b = time_start(dir + "/start_minimal", envp.data());
        if (i < 2)
            continue; // warm the page cache
        t_ours.push_back(o.micros / 1000.0);
        t_base.push_back(b.micros / 1000.0);
        m_ours.push_back(double(o.max_rss_kb) / 1024.0);
        m_base.push_back(double(b.max_rss_kb) / 1024.0);
    }
    {
        const Stats o = stats(t_ours), b = stats(t_base);
        const double ratio = o.median / b.median;
        report({"start-up", fmt("%.1f ms (%.1f)", o.median, o.p99), fmt("%.1f ms (%.1f)", b.median, b.p99),
                fmt("ratio %.2f", ratio), "<= 1.5", ratio <= 1.5});
    }
    {
        const Stats o = stats(m_ours), b = stats(m_base);
        const double ratio = o.median / b.median;
        report({"memory", fmt("%.1f MB (%.1f)", o.median, o.p99), fmt("%.1f MB (%.1f)", b.median, b.p99),
                fmt("ratio %.2f", ratio), "<= 1.5", ratio <= 1.5});
    }

    // korvan-cli as a whole process against the shell doing the same by hand: stty
    // sets the line raw, printf writes the bytes (sh and stty, two processes).
    {
        FarSide far(pty.master, "");
        const std::vector<std::string> ours{KORVAN_CLI, "mode", "pc"};
        const std::vector<std::string> base{
            "/bin/sh", "-c", "stty -F \"$0\" raw 19200 && printf '{CS0}' > \"$0\"", pty.slave};
        std::vector<double> o, b;
        bool failed = false;
        for (int i = 0; i < 32; ++i) {
            const double to = time_process(ours, envp.data());
            const double tb = time_process(base, envp.data());
            failed |= to == 0 || tb == 0;
            if (i >= 2) { // warm the page cache
                o.push_back(to / 1000.0);
                b.push_back(tb / 1000.0);
            }
        }
        const Stats so = stats(o), sb = stats(b);
        const double ratio = so.median / sb.median;
        report({"cli mode pc", fmt("%.2f ms (%.2f)", so.median, so.p99),
                fmt("%.2f ms (%.2f)", sb.median, sb.p99), fmt("ratio %.2f", ratio), "<= 1.5",
                !failed && ratio <= 1.5});
    }

    // The Teach window's table at its limit, in a process of its own.
    {
        QProcess p;
        QStringList env;
        for (const auto& e : env_text)
            env << QString::fromStdString(e);
        p.setEnvironment(env);
        p.start(QString::fromStdString(dir + "/bench_table"), {});
        p.waitForFinished(120000);
        double store_med = -1, store_p99 = 0, rebuild_med = -1, rebuild_p99 = 0, grown = -1;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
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

    std::printf("summary: %d of %d figures ok%s\n", ok, all, ok == all ? "" : " (some over)");
    return ok == all ? 0 : 1;
}

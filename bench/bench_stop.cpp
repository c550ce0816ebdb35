// How soon `korvan-cli connect` sends a running jog's stop for every cause (its input
// ends, a jog-stop, SIGTERM, Ctrl-Z, the program that started it dies, the reader of its
// answers goes) with every kind of work under way (nothing else, an upload, a reply wait,
// a settings apply, answers nobody reads): from the cause to the stop "{CS31}" arriving on
// the far side of a pseudo-terminal. Prints "stop CAUSE WORK MEDIAN_MS P99_MS" a case;
// "failed CAUSE WORK" when a round's stop never came. See bench/README.md.
#include "harness.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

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

// The board's side of the line: keeps what arrives with the time each read took it in,
// and answers the stop with a position, as the board does.
class Wire {
  public:
    explicit Wire(int master) : master_(master), thread_([this] { run(); }) {}
    ~Wire() {
        stop_ = true;
        thread_.join();
    }
    std::size_t size() {
        std::lock_guard lock(m_);
        return bytes_.size();
    }
    // When `text` arrived, looked for from offset `from` on; nothing within 15 s.
    std::optional<Clock::time_point> wait_for(const std::string& text, std::size_t from) {
        const auto give_up = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < give_up) {
            {
                std::lock_guard lock(m_);
                const std::size_t at = bytes_.find(text, from);
                if (at != std::string::npos) {
                    const std::size_t end = at + text.size();
                    for (const auto& [upto, when] : reads_)
                        if (upto >= end)
                            return when;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

  private:
    void run() {
        char buf[4096];
        std::size_t answered = 0; // stops answered so far
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                if (p.revents & POLLHUP)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no slave open
                continue;
            }
            const ssize_t n = ::read(master_, buf, sizeof buf);
            const auto now = Clock::now();
            if (n <= 0)
                continue;
            std::size_t stops = 0;
            {
                std::lock_guard lock(m_);
                bytes_.append(buf, std::size_t(n));
                reads_.push_back({bytes_.size(), now});
                for (std::size_t at = bytes_.find("{CS31}"); at != std::string::npos;
                     at = bytes_.find("{CS31}", at + 1))
                    ++stops;
            }
            for (; answered < stops; ++answered)
                (void)!::write(master_, "[0]", 3);
        }
    }

    int master_;
    std::mutex m_;
    std::string bytes_;
    std::vector<std::pair<std::size_t, Clock::time_point>> reads_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum class Cause { EndOfInput, JogStop, Signal, Suspend, ParentDied, ReaderGone };
enum class Work { Jog, Upload, ReplyWait, SettingsApply, StalledReader };

// The reader of the connection's answers: takes them as they come, until told to stall.
class Answers {
  public:
    Answers() {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
        thread_ = std::thread([this] {
            char buf[4096];
            while (!stall_) {
                pollfd p{fds_[0], POLLIN, 0};
                if (::poll(&p, 1, 5) > 0 && ::read(fds_[0], buf, sizeof buf) <= 0)
                    return;
            }
        });
    }
    ~Answers() {
        stall();
        close_reading_end();
        if (fds_[1] >= 0)
            ::close(fds_[1]);
    }
    int writing_end() const { return fds_[1]; }
    void stall() {
        stall_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void close_reading_end() {
        stall();
        if (fds_[0] >= 0)
            ::close(fds_[0]);
        fds_[0] = -1;
    }
    void writer_started() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stall_{false};
    std::thread thread_;
};

void put(int fd, const std::string& text) {
    (void)!::write(fd, text.data(), text.size());
}

// One round: a connection starts a jog, then the work, then the cause comes at a moment
// drawn at random within the work; the time from the cause to the stop on the wire in
// ms, or -1 when it never came.
double one_round(Wire& wire, const std::string& slave, const std::string& file,
                 const std::string& settings, Cause cause, Work work, std::mt19937& random) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Answers answers;
    const int out = answers.writing_end();
    const char* argv[] = {KORVAN_CLI, "--device", slave.c_str(), "--timeout",
                          "10",       "connect",  nullptr};
    auto exec_cli = [&] {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // A job of its own, as a shell starts it: Ctrl-Z stops it.
        ::setpgid(0, 0);
        ::execv(KORVAN_CLI, const_cast<char**>(argv));
        ::_exit(127);
    };
    const std::size_t from = wire.size();
    pid_t cli = -1, parent = -1;
    if (cause == Cause::ParentDied) {
        // The connection's parent is a process of its own, killed outright; the connection
        // is reparented here (a subreaper) and waited for.
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0)
            return -1;
        parent = ::fork();
        if (parent == 0) {
            const pid_t child = ::fork();
            if (child == 0)
                exec_cli();
            (void)!::write(told[1], &child, sizeof child);
            // A small process to kill, as a shell is: the kernel's teardown of a copy of
            // this benchmark would be timed as the stop's.
            ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
            while (true)
                ::pause();
        }
        ::close(told[1]);
        if (::read(told[0], &cli, sizeof cli) != sizeof cli)
            cli = -1;
        ::close(told[0]);
    } else {
        cli = ::fork();
        if (cli == 0)
            exec_cli();
    }
    ::close(in[0]);
    ::close(null);
    answers.writer_started();

    put(in[1], "{\"id\":1,\"command\":\"jog-start\",\"args\":[\"cw\"]}\n");
    bool ok = wire.wait_for("{CS32}", from).has_value();
    int within_ms = 50; // a jog alone: any moment is like another
    if (ok && work == Work::Upload) {
        put(in[1], "{\"id\":2,\"command\":\"upload\",\"args\":[\"" + file + "\"]}\n");
        ok = wire.wait_for("{CE1,", from).has_value();
        within_ms = 450; // inside the pause after the first line
    } else if (ok && (work == Work::ReplyWait || work == Work::SettingsApply)) {
        put(in[1], work == Work::ReplyWait
                       ? std::string("{\"id\":2,\"command\":\"status\"}\n")
                       : "{\"id\":2,\"command\":\"settings\",\"args\":[\"apply\",\"" + settings +
                             "\"]}\n");
        ok = wire.wait_for("{CU}", from).has_value();
        within_ms = 450; // the board never answers: a wait of 10 s
    } else if (ok && work == Work::StalledReader) {
        // Answers nobody takes: the pipe fills, and more wait behind it.
        answers.stall();
        std::string flood;
        for (int i = 0; i < 1500; ++i)
            flood += "{\"id\":\"filler\",\"command\":\"no such command\"}\n";
        put(in[1], flood);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, within_ms)(random)));

    // The reader's own thread is let go first: waiting for it is no part of the stop.
    if (cause == Cause::ReaderGone)
        answers.stall();
    const std::size_t before = wire.size();
    const auto start = Clock::now();
    switch (cause) {
    case Cause::EndOfInput:
        ::close(in[1]);
        in[1] = -1;
        break;
    case Cause::JogStop:
        put(in[1], "{\"id\":3,\"command\":\"jog-stop\"}\n");
        break;
    case Cause::Signal:
        ::kill(cli, SIGTERM);
        break;
    case Cause::Suspend:
        ::kill(cli, SIGTSTP);
        break;
    case Cause::ParentDied:
        ::kill(parent, SIGKILL);
        break;
    case Cause::ReaderGone:
        answers.close_reading_end();
        break;
    }
    const auto stopped = ok ? wire.wait_for("{CS31}", before) : std::nullopt;
    if (cause == Cause::Suspend) {
        // Continued only once it has stopped: the stop goes first, the process after.
        int status = 0;
        if (stopped)
            ::waitpid(cli, &status, WUNTRACED);
        ::kill(cli, SIGCONT);
    }
    if (in[1] >= 0)
        ::close(in[1]);
    answers.close_reading_end();
    if (parent > 0)
        ::waitpid(parent, nullptr, 0);
    if (cli > 0 && (!stopped || ::waitpid(cli, nullptr, 0) != cli)) {
        ::kill(cli, SIGKILL);
        ::waitpid(cli, nullptr, 0);
    }
    if (!stopped)
        return -1;
    return std::chrono::duration<double, std::milli>(*stopped - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Pty pty;
    Wire wire(pty.master);

    char dir[] = "/tmp/korvan-bench-stop-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string file = std::string(dir) + "/twenty.kseq";
    {
        std::string text = "KORVAN SEQUENCE 1\n";
        for (int i = 0; i < 20; ++i)
            text += "IE|0|111|200|600|5|20\n";
        FILE* f = std::fopen(file.c_str(), "w");
        if (!f)
            return 1;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

    const std::string settings = std::string(dir) + "/line3.kboard";
    {
        FILE* f = std::fopen(settings.c_str(), "w");
        if (!f)
            return 1;
        std::fputs("KORVAN BOARD SETTINGS 1\nstart_rate = 350\nfinal_rate = 600\n"
                   "acceleration = 5\nstep_mode = Half Step\nrest_state = on\n",
                   f);
        std::fclose(f);
    }

    std::mt19937 random(12345);
    const std::pair<Cause, const char*> causes[] = {
        {Cause::EndOfInput, "end-of-input"}, {Cause::JogStop, "jog-stop"},
        {Cause::Signal, "signal"},           {Cause::Suspend, "suspend"},
        {Cause::ParentDied, "parent-died"},  {Cause::ReaderGone, "reader-gone"}};
    const std::pair<Work, const char*> works[] = {{Work::Jog, "jog"},
                                                  {Work::Upload, "upload"},
                                                  {Work::ReplyWait, "reply-wait"},
                                                  {Work::SettingsApply, "settings-apply"},
                                                  {Work::StalledReader, "stalled-reader"}};
    for (const auto& [cause, cause_name] : causes)
        for (const auto& [work, work_name] : works) {
            std::vector<double> ms;
            bool failed = false;
            for (int i = 0; i < rounds; ++i) {
                const double t = one_round(wire, pty.slave, file, settings, cause, work, random);
                failed |= t < 0;
                if (t >= 0)
                    ms.push_back(t);
            }
            const Stats s = stats(ms);
            if (failed)
                std::printf("failed %s %s\n", cause_name, work_name);
            std::printf("stop %s %s %.2f %.2f\n", cause_name, work_name, s.median, s.p99);
            std::fflush(stdout);
        }
    std::remove(file.c_str());
    std::remove(settings.c_str());
    ::rmdir(dir);
    return 0;
}

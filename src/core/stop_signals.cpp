#include "core/stop_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korvan {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_write_fd = -1;
int g_force_after = 3;
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
StopSignals* g_instance = nullptr;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

// Async-signal-safe only: count, note, wake the loop.
extern "C" void on_signal(int signo) {
    const int saved = errno;
    int none = 0;
    g_first.compare_exchange_strong(none, signo);
    const int n = g_count.fetch_add(1) + 1;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t w = ::write(g_write_fd, &byte, 1);
    if (n >= g_force_after) {
        ::signal(signo, SIG_DFL);
        ::raise(signo); // delivered when this handler returns
    }
    errno = saved;
}

} // namespace

StopSignals::StopSignals(int read_fd) : read_fd_(read_fd) {
    notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
}

StopSignals* StopSignals::install(int force_after) {
    if (g_instance)
        return g_instance;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    g_write_fd = fds[1];
    g_force_after = force_after < 1 ? 1 : force_after;
    g_instance = new StopSignals(fds[0]);

    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s); // one handler at a time
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        struct sigaction old = {};
        // A signal the parent made us ignore (nohup, a background job) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &sa, nullptr);
    }
    return g_instance;
}

StopSignals* StopSignals::instance() {
    return g_instance;
}

int StopSignals::count() {
    return g_count.load();
}

int StopSignals::first() {
    return g_first.load();
}

void StopSignals::end_by(int signo) {
    if (signo == 0)
        return;
    ::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    ::_exit(128 + signo); // not reached for the three signals it is meant for
}

void StopSignals::drain() {
    unsigned char bytes[64];
    while (true) {
        const ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            emit received(int(bytes[i]));
    }
}

} // namespace korvan

#include "core/stop_signals.h"

#include "core/stop_path.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace korvan {

namespace {

// Every asynchronous signal whose default action ends the process. The faults
// (SIGSEGV, SIGBUS, SIGABRT, ...) are left alone: a process that has one cannot be
// trusted to send anything; a record of the running jog covers them.
const std::vector<int>& ending_signals() {
    static const std::vector<int> list = [] {
        std::vector<int> l = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                              SIGXFSZ, SIGPWR,  SIGPIPE,   SIGIO,   SIGSTKFLT};
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
            l.push_back(s);
        return l;
    }();
    return list;
}

constexpr int kSuspendSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool is_suspend(int signo) {
    return std::find(std::begin(kSuspendSignals), std::end(kSuspendSignals), signo) !=
           std::end(kSuspendSignals);
}

int g_write_fd = -1;
int g_force_after = 3;
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
std::atomic<pid_t> g_parent{0}; // the parent watched, or 0
StopSignals* g_instance = nullptr;
struct sigaction g_action = {};

struct HookEntry {
    QString id;
    StopSignals::Stage stage;
    StopSignals::Hook hook;
};
std::vector<HookEntry> g_hooks;
bool g_hooks_ran = false;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

// Async-signal-safe only: count, note, wake the loop.
extern "C" void on_signal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (is_suspend(signo)) {
        // The motor stops before anything else is done about it, whatever the program
        // is busy with; the loop then lets the port go and stops the process.
        StopPath::trigger(StopPath::Cause::Suspend, signo);
        [[maybe_unused]] const ssize_t w = ::write(g_write_fd, &byte, 1);
        errno = saved;
        return;
    }
    // Only a thread of the parent ended: the parent itself still stands.
    if (signo == StopSignals::parent_signal() && g_parent.load() != 0 &&
        ::getppid() == g_parent.load()) {
        errno = saved;
        return;
    }
    StopPath::trigger(StopPath::Cause::Signal, signo);
    int none = 0;
    g_first.compare_exchange_strong(none, signo);
    const int n = g_count.fetch_add(1) + 1;
    [[maybe_unused]] const ssize_t w = ::write(g_write_fd, &byte, 1);
    if (n >= g_force_after) {
        StopPath::wait_in_handler(1000); // the default action ends the process
        ::signal(signo, SIG_DFL);
        ::raise(signo); // delivered when this handler returns
    }
    errno = saved;
}

void run_hooks(int signo) {
    if (g_hooks_ran)
        return;
    g_hooks_ran = true;
    std::vector<HookEntry> hooks = g_hooks; // a hook may add or remove others
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const HookEntry& a, const HookEntry& b) { return a.stage < b.stage; });
    for (const HookEntry& h : hooks)
        h.hook(signo);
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

    g_action.sa_handler = on_signal;
    sigemptyset(&g_action.sa_mask);
    for (int s : ending_signals())
        sigaddset(&g_action.sa_mask, s); // one handler at a time
    for (int s : kSuspendSignals)
        sigaddset(&g_action.sa_mask, s);
    g_action.sa_flags = SA_RESTART;
    std::vector<int> all = ending_signals();
    all.insert(all.end(), std::begin(kSuspendSignals), std::end(kSuspendSignals));
    for (int s : all) {
        struct sigaction old = {};
        // A signal the parent made us ignore (nohup, a background job) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &g_action, nullptr);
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

bool StopSignals::ends_program(int signo) {
    const auto& l = ending_signals();
    return std::find(l.begin(), l.end(), signo) != l.end();
}

QString StopSignals::name(int signo) {
    if (signo >= SIGRTMIN && signo <= SIGRTMAX)
        return signo == SIGRTMIN ? QStringLiteral("SIGRTMIN")
                                 : QStringLiteral("SIGRTMIN+%1").arg(signo - SIGRTMIN);
    const char* abbrev = sigabbrev_np(signo);
    return abbrev ? QStringLiteral("SIG") + QString::fromLatin1(abbrev) : QString::number(signo);
}

void StopSignals::add_hook(const QString& id, Stage stage, Hook hook) {
    remove_hook(id);
    g_hooks.push_back({id, stage, std::move(hook)});
}

void StopSignals::remove_hook(const QString& id) {
    std::erase_if(g_hooks, [&](const HookEntry& h) { return h.id == id; });
}

int StopSignals::parent_signal() {
    // A real-time signal nobody sends by habit, so that a parent's death is told apart.
    return SIGRTMAX;
}

void StopSignals::end_with_parent() {
    const pid_t parent = ::getppid();
    g_parent.store(parent);
    ::prctl(PR_SET_PDEATHSIG, parent_signal());
    // The parent may have died before the request took effect.
    if (::getppid() != parent)
        ::raise(parent_signal());
}

bool StopSignals::parent_gone() {
    return g_parent.load() != 0 && ::getppid() != g_parent.load();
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
    ::_exit(128 + signo); // not reached for the signals it is meant for
}

void StopSignals::suspend(int signo) {
    emit suspending(signo);
    // Stopped as the signal stops a process without a handler; the shell sees the job
    // stopped. In an orphaned process group the kernel drops the stop, and we go on.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    ::sigaction(signo, &g_action, nullptr);
    emit resumed(signo);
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
        for (ssize_t i = 0; i < n; ++i) {
            const int signo = int(bytes[i]);
            if (is_suspend(signo)) {
                suspend(signo);
                continue;
            }
            run_hooks(signo);
            emit received(signo);
        }
    }
}

} // namespace korvan

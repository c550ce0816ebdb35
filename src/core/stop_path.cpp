/*
 * Keeps one jog's stop on a path of its own. A detached thread in run() polls a wake eventfd, the
 * held device (for hang-ups) and a listening Unix socket; once a cause is set while the jog is
 * armed and its start has left, fire() writes the prebuilt stop bytes on the duplicated device.
 * The owner calls arm(), may call set_note(), then started(), wait() and finish(), or disarm()
 * when the start never left. trigger and wait_in_handler touch only atomics and eventfds, so
 * signal handlers can call them. ask_holder_to_stop is the client side of the socket.
 */
#include "core/stop_path.h"

#include "core/stop_signals.h"
#include "link/commands.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace korvan {

namespace {

// Lets the static trigger and wait_in_handler reach the instance; set in the constructor and never
// cleared.
std::atomic<StopPath*> g_path{nullptr};
// Taken in arm(); fire() puts these back when the device's settings have changed.
termios g_saved{}; // the jog's line settings (one jog at a time)

// Built once, before any signal can need it, in plain memory that nothing frees: the stop
// may be written while the process runs its exit handlers.
char g_stop[32];
std::size_t g_stop_size = 0;
// At most sizeof g_stop bytes of the command are kept.
void make_stop_bytes() {
    const QByteArray bytes = cmd::state(QString::fromLatin1(cmd::kJogStop)).toLatin1();
    g_stop_size = std::min<std::size_t>(std::size_t(bytes.size()), sizeof g_stop);
    std::memcpy(g_stop, bytes.constData(), g_stop_size);
}

// Adds one to the eventfd's counter, making it readable. A failed write is ignored: on a
// non-blocking eventfd it fails only when the counter is already near its maximum, and so still
// readable.
void bump(int fd) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
}

// One read resets the whole counter to zero; on an empty counter the non-blocking read fails and
// that is ignored.
void drain_eventfd(int fd) {
    std::uint64_t v = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd, &v, sizeof v);
}

qint64 ms_since(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

bool same_line(const termios& a, const termios& b) {
    return a.c_cflag == b.c_cflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// A folder only this user can enter, for the stop sockets; empty when none can be had.
QString private_folder() {
    // $XDG_RUNTIME_DIR is used only when it is absolute; otherwise /tmp/korvan-<uid>.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString dir = !runtime.isEmpty() && runtime.startsWith('/')
                            ? QFile::decodeName(runtime) + QStringLiteral("/korvan")
                            : QStringLiteral("/tmp/korvan-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    // lstat does not follow a link, so a link at this name is refused. The folder must belong to
    // this user with no group or other bits: mode 0755 gives 0755 & 077 = 055 and is refused.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return dir;
}

// The address of the socket at `path`; false when the path does not fit one.
bool unix_address(const QByteArray& path, sockaddr_un* addr) {
    *addr = {};
    addr->sun_family = AF_UNIX;
    // A path that fills sun_path is refused so that the zeroed structure keeps a terminating NUL.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

// SO_PEERCRED gives the other end's uid; both the listener and ask_holder_to_stop check it.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

} // namespace

StopPath& StopPath::instance() {
    // Never deleted, so g_path stays valid in exit handlers and signal handlers.
    static StopPath* path = new StopPath; // lives as long as the process: signals use it
    return *path;
}

StopPath::StopPath() {
    make_stop_bytes();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fired_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_path.store(this);
    // The thread starts only when all three eventfds exist; arm() refuses otherwise, so no jog
    // runs without it.
    if (wake_fd_ >= 0 && fired_fd_ >= 0 && done_fd_ >= 0)
        std::thread([this] { run(); }).detach();
}

QString StopPath::socket_path(quint64 rdev) {
    const QString dir = private_folder();
    if (dir.isEmpty())
        return {};
    // One socket per device number, in hex: rdev 0x420 gives "stop-420.sock".
    return dir + QStringLiteral("/stop-%1.sock").arg(rdev, 0, 16);
}

bool StopPath::arm(int fd, int write_timeout_ms, QString* why) {
    std::unique_lock lock(m_);
    if (wake_fd_ < 0 || fired_fd_ < 0 || done_fd_ < 0) {
        *why = QStringLiteral("the stop's own path cannot be set up");
        return false;
    }
    // Sent or Failed also refuse: only finish() brings the path back to Idle.
    if (State(state_.load()) != State::Idle) {
        *why = QStringLiteral("another jog of this program is running");
        return false;
    }
    // The duplicate numbered 3 or above stays off the standard descriptors and stays open if the
    // owner closes its own.
    device_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (device_ < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // False when the device is no terminal; fire() then leaves its settings alone.
    have_settings_ = ::tcgetattr(device_, &g_saved) == 0;
    // A timeout of zero or less becomes 1000 ms.
    write_timeout_ms_ = write_timeout_ms > 0 ? write_timeout_ms : 1000;
    cause_.store(0);
    signo_.store(0);
    error_.store(0);
    started_.store(false);
    // Leftovers of the last jog are cleared so that fired_fd reads as not fired.
    drain_eventfd(fired_fd_);
    drain_eventfd(done_fd_);
    // Another program of this user may ask for the stop (korvan-cli jog stop while this one
    // holds the port).
    struct stat st {};
    // Named from the device number, so ask_holder_to_stop, which stats the device's name, reaches
    // the same socket.
    if (::fstat(device_, &st) == 0)
        socket_ = socket_path(quint64(st.st_rdev));
    if (!socket_.isEmpty()) {
        const QByteArray path = QFile::encodeName(socket_);
        sockaddr_un addr{};
        if (unix_address(path, &addr)) {
            listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // A socket left by a holder that was killed: the lock on the device says
            // nobody else holds it now.
            ::unlink(path.constData());
            // If bind or listen fails the jog still arms, only without a stop from another
            // program.
            if (listen_ >= 0 &&
                (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                 ::listen(listen_, 4) != 0)) {
                ::close(listen_);
                listen_ = -1;
            }
        }
        if (listen_ < 0)
            socket_.clear();
    }
    // The thread compares this with the value it read before polling, so a hang-up seen on an
    // earlier jog's device is not charged to this one.
    generation_.fetch_add(1);
    state_.store(int(State::Armed));
    lock.unlock();
    bump(wake_fd_); // the thread watches the new device
    return true;
}

void StopPath::set_note(const QByteArray& path) {
    std::lock_guard lock(m_);
    // The note is taken only before the start; fire() reads note_ without the lock.
    if (State(state_.load()) == State::Armed && !started_.load())
        note_ = path;
}

void StopPath::started() {
    // The wake-up makes the thread add the device to its poll and fire a cause that came during
    // the start.
    started_.store(true);
    bump(wake_fd_);
}

void StopPath::disarm() {
    std::lock_guard lock(m_);
    if (State(state_.load()) == State::Armed)
        let_go();
}

void StopPath::finish() {
    std::unique_lock lock(m_);
    // Waits out a write in progress, so the device is not closed under fire().
    cv_.wait(lock, [this] { return State(state_.load()) != State::Sending; });
    if (State(state_.load()) != State::Idle)
        let_go();
}

// Under m_.
void StopPath::let_go() {
    // Idle comes first so that a waiting shell request is answered "none".
    state_.store(int(State::Idle));
    collecting_.store(false);
    note_.clear();
    if (waiting_client_ >= 0)
        answer_shell(std::exchange(waiting_client_, -1), State::Idle);
    started_.store(false);
    // With the socket closed and its name removed, a later ask_holder_to_stop cannot connect and
    // reports NoHolder.
    if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
        ::unlink(QFile::encodeName(socket_).constData());
        socket_.clear();
    }
    if (device_ >= 0) {
        ::close(device_);
        device_ = -1;
    }
    // fired_fd stops being readable, and the wake makes the thread poll without the old device and
    // socket.
    drain_eventfd(fired_fd_);
    drain_eventfd(done_fd_);
    bump(wake_fd_);
}

// Only atomic operations and an eventfd write, all async-signal-safe. Ignored unless Armed. The
// compare-exchange keeps the first cause, and only its caller stores signo. A cause set before
// started() waits for it.
void StopPath::trigger(Cause cause, int signo) noexcept {
    StopPath* p = g_path.load();
    if (!p || State(p->state_.load()) != State::Armed)
        return;
    int none = 0;
    if (p->cause_.compare_exchange_strong(none, int(cause)))
        p->signo_.store(signo);
    bump(p->wake_fd_);
}

StopPath::State StopPath::wait(int ms) {
    std::unique_lock lock(m_);
    // Idle counts as done, so a wait after the device was let go returns.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        const State s = State(state_.load());
        return s == State::Sent || s == State::Failed || s == State::Idle;
    });
    return State(state_.load());
}

// poll on done_fd_ is async-signal-safe; it returns at once unless Armed or Sending, and leaves
// done_fd_ undrained.
void StopPath::wait_in_handler(int ms) noexcept {
    StopPath* p = g_path.load();
    if (!p)
        return;
    const State s = State(p->state_.load());
    if (s != State::Armed && s != State::Sending)
        return;
    pollfd f{p->done_fd_, POLLIN, 0};
    while (::poll(&f, 1, ms) < 0 && errno == EINTR) {
    }
}

void StopPath::run() {
    while (true) {
        // poll skips negative descriptors. The device is polled with no events because a hang-up
        // or error is reported anyway.
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(m_);
            if (State(state_.load()) == State::Armed && started_.load())
                fds[1].fd = device_; // a hang-up is reported without asking
            fds[2].fd = listen_;
        }
        // Read before the poll and compared after it.
        const unsigned generation = generation_.load();
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            // The short sleep keeps a failing poll from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents & POLLIN)
            drain_eventfd(wake_fd_);
        int client = -1;
        std::unique_lock lock(m_);
        const bool same_jog = generation == generation_.load() &&
                              State(state_.load()) == State::Armed && started_.load();
        if (same_jog && fds[1].fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            int none = 0;
            cause_.compare_exchange_strong(none, int(Cause::LineGone));
        }
        // Checking against listen_ skips a socket that let_go closed while the thread polled.
        if (fds[2].fd >= 0 && fds[2].fd == listen_ && (fds[2].revents & POLLIN)) {
            client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // A peer of another uid is closed without an answer.
            if (client >= 0 && !peer_is_us(client)) {
                ::close(client);
                client = -1;
            }
            // A request while Armed sets the cause and waits for the stop; otherwise it is
            // answered below with the current state.
            if (client >= 0 && State(state_.load()) == State::Armed) {
                int none = 0;
                cause_.compare_exchange_strong(none, int(Cause::Shell));
                // Answered once the stop went: its start may still be on the way.
                if (waiting_client_ >= 0)
                    ::close(waiting_client_);
                // A second request replaces the first, which is closed without an answer.
                waiting_client_ = std::exchange(client, -1);
            }
        }
        // A cause is acted on only once the start has left.
        if (State(state_.load()) == State::Armed && started_.load() && cause_.load() != 0) {
            state_.store(int(State::Sending));
            // m_ is not held during the write; the Sending state keeps disarm() and finish() from
            // letting the device go.
            lock.unlock();
            fire();
            lock.lock();
            cv_.notify_all();
            // The waiting request gets "sent" or "failed".
            if (waiting_client_ >= 0)
                answer_shell(std::exchange(waiting_client_, -1), State(state_.load()));
        }
        lock.unlock();
        // A request accepted while not Armed gets "none" when Idle, or the outcome of a stop
        // already made.
        if (client >= 0)
            answer_shell(client, State(state_.load()));
    }
}

// The one place the stop is written: on the jog's own device, with the line settings it
// started with (a close in between may have put the device's old ones back).
void StopPath::fire() {
    const int fd = device_;
    // Other work's waits end before the stop can be answered: its answer is not theirs.
    bump(fired_fd_);
    if (have_settings_) {
        termios now{};
        if (::tcgetattr(fd, &now) == 0 && !same_line(now, g_saved))
            ::tcsetattr(fd, TCSANOW, &g_saved);
    }
    const auto t0 = std::chrono::steady_clock::now();
    int error = 0;
    std::size_t done = 0;
    // Partial writes continue, EINTR retries, a would-block waits for POLLOUT, and any other error
    // ends the write.
    while (done < g_stop_size) {
        const ssize_t n = ::write(fd, g_stop + done, g_stop_size - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            break;
        }
        // One budget counts from t0: with 1000 ms and 700 gone, the poll waits at most 300 ms.
        const qint64 left = write_timeout_ms_ - ms_since(t0);
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) == 0) {
            error = ETIMEDOUT;
            break;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            error = EIO;
            break;
        }
    }
    // Sent means it left the machine: the driver's queue is watched with the same bound.
    // A stop still queued is not taken back; it may yet reach the board.
    for (std::chrono::microseconds nap(100); !error;) {
        int pending = 0;
        // A failing ioctl counts as an empty queue.
        if (::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending == 0)
            break;
        if (ms_since(t0) >= write_timeout_ms_) {
            error = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::microseconds(2000));
    }
    // The note goes only when the stop left.
    if (!error && !note_.isEmpty())
        ::unlink(note_.constData());
    error_.store(error);
    // error_ is stored before the state, so a reader that sees Failed finds the errno. done_fd_ is
    // bumped last.
    state_.store(int(error ? State::Failed : State::Sent));
    bump(done_fd_);
}

// MSG_DONTWAIT keeps a slow client from holding the thread, and MSG_NOSIGNAL keeps a closed one
// from raising SIGPIPE.
void StopPath::answer_shell(int client, State s) {
    QByteArray reply;
    if (s == State::Sent)
        reply = "sent\n";
    else if (s == State::Failed)
        reply = "failed " + QByteArray(std::strerror(error())) + "\n";
    else
        reply = "none\n";
    [[maybe_unused]] const ssize_t w =
        ::send(client, reply.constData(), std::size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(client);
}

// Owner and None have no text.
QString StopPath::cause_text(Cause cause, int signo) {
    switch (cause) {
    case Cause::JogStop:
        return QStringLiteral("jog-stop");
    case Cause::EndOfInput:
        return QStringLiteral("end_of_input");
    case Cause::Signal:
    case Cause::Suspend:
        return StopSignals::name(signo);
    case Cause::ReaderGone:
        return QStringLiteral("broken_pipe");
    case Cause::LineGone:
        return QStringLiteral("disconnect");
    case Cause::Exit:
        return QStringLiteral("exit");
    case Cause::Shell:
        return QStringLiteral("jog stop from another program");
    case Cause::Owner:
    case Cause::None:
        break;
    }
    return {};
}

HolderStop ask_holder_to_stop(const QString& device, int ms) {
    HolderStop result;
    struct stat st {};
    // Only a character device is asked; otherwise the result stays NoHolder.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return result;
    const QByteArray path = QFile::encodeName(StopPath::socket_path(quint64(st.st_rdev)));
    sockaddr_un addr{};
    if (!unix_address(path, &addr))
        return result;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    // A socket whose owner is another user is not asked.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !peer_is_us(fd)) {
        ::close(fd);
        return result;
    }
    // The holder never reads this: the connection itself is the request.
    [[maybe_unused]] const ssize_t w = ::send(fd, "stop\n", 5, MSG_NOSIGNAL);
    QByteArray reply;
    const auto t0 = std::chrono::steady_clock::now();
    // Reads until a newline or until `ms` has passed since the request.
    while (!reply.contains('\n')) {
        const qint64 left = ms - ms_since(t0);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, n);
    }
    ::close(fd);
    if (reply.startsWith("sent\n")) {
        result.outcome = HolderStop::Outcome::Sent;
    } else if (reply.startsWith("failed ")) {
        result.outcome = HolderStop::Outcome::Failed;
        result.detail = QString::fromLocal8Bit(reply.mid(7).trimmed());
    } else if (reply.startsWith("none")) {
        result.outcome = HolderStop::Outcome::NoHolder;
    } else {
        // Anything else, including nothing within `ms`, is NoAnswer.
        result.outcome = HolderStop::Outcome::NoAnswer;
    }
    return result;
}

} // namespace korvan

#include "support/pty.h"

#include "link/free_pty.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace korvan::test {

Pty::Pty() {
    // open_free_pty fills path_ with the slave's name. A negative descriptor means no terminal
    // could be had, and throwing keeps a half-made Pty out of every test.
    master_ = open_free_pty(&path_);
    if (master_ < 0)
        throw std::runtime_error("no pseudo-terminal");
}

Pty::~Pty() {
    if (master_ >= 0)
        ::close(master_);
}

// Each poll waits the full `ms` again, so the total time has no bound while bytes keep coming. The
// loop ends at the first gap of `ms`, at a poll error or hang-up, or at a read of zero or less.
QByteArray Pty::read_quiet(int ms) {
    QByteArray out;
    while (true) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN))
            return out;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, n);
    }
}

QByteArray Pty::read_n(qsizetype n, int ms) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < n && clock.elapsed() < ms) {
        pollfd p{master_, POLLIN, 0};
        // Waits only for the time left. The floor of 1 matters: if the budget runs out between the
        // loop test and here, a negative timeout would make poll wait forever.
        if (::poll(&p, 1, int(qMax<qint64>(1, ms - clock.elapsed()))) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[4096];
        const ssize_t got =
            ::read(master_, buf, size_t(qMin<qsizetype>(sizeof buf, n - out.size())));
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

void Pty::write(const QByteArray& bytes) {
    qsizetype done = 0;
    QElapsedTimer clock;
    clock.start();
    // Gives up when nobody reads for two seconds or the pty is gone: a test thread
    // playing the board must always get back to its stop flag.
    while (done < bytes.size() && clock.elapsed() < 2000) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        // A zero write, EAGAIN or EINTR waits 1 ms and tries again. Any other error ends the call
        // with the rest of the bytes left unsent.
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            ::usleep(1000);
    }
}

bool Pty::slave_open() const {
    // With no slave open the master reports a hang-up.
    pollfd p{master_, 0, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

void Pty::hang_up() {
    if (master_ >= 0)
        ::close(master_);
    // -1 keeps the destructor from closing the descriptor a second time.
    master_ = -1;
}

QByteArray Pty::read_until(const QByteArray& marker, int ms) {
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.endsWith(marker) && clock.elapsed() < ms) {
        // Asks for no more than would complete the marker, so nothing after it is taken.
        qsizetype partial = qMin(marker.size() - 1, out.size());
        // Finds the longest tail of `out` that begins the marker. With marker "{XM}" and `out`
        // ending in "{X", partial is 2, so the read below asks for at most 2 bytes.
        while (partial > 0 && !out.endsWith(marker.left(partial)))
            --partial;
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(1, ms - clock.elapsed())));
        if (ready > 0 && !(p.revents & POLLIN)) {
            // With the slave closed between sendings the hang-up shows at once: no busy wait.
            ::usleep(1000);
            continue;
        }
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t got =
            ::read(master_, buf, size_t(qMin<qsizetype>(sizeof buf, marker.size() - partial)));
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

bool Pty::write_to_port(const QByteArray& bytes) const {
    const int fd = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure. O_NOCTTY keeps the test process from taking the terminal as
    // its controlling one.
    const bool whole = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return whole;
}

EchoDevice::EchoDevice() {
    // The lambda can use pty_ because pty_ is declared, and so constructed, before thread_.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            // The 20 ms poll bounds how long the destructor waits after setting stop_.
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n <= 0)
                continue;
            {
                std::lock_guard lock(mutex_);
                got_.append(buf, n);
            }
            (void)!::write(pty_.master(), buf, size_t(n));
        }
    });
}

EchoDevice::~EchoDevice() {
    stop_ = true;
    // The join must come before the members are destroyed, so that the thread never reads a closed
    // or destroyed pty_.
    thread_.join();
}

QByteArray EchoDevice::received() {
    std::lock_guard lock(mutex_);
    return got_;
}

} // namespace korvan::test

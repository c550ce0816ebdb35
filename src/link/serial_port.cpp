#include "link/serial_port.h"

#include "link/lock_file.h"
#include "link/port_holder.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace korvan {

QString LineSettings::text() const {
    const QString stop =
        stop_tenths == 15 ? QStringLiteral("1.5") : QString::number(stop_tenths / 10);
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QChar(parity)).arg(data_bits).arg(stop);
}

std::optional<LineSettings> parse_line_settings(const QString& text) {
    const QStringList f = text.split(u',');
    if (f.size() != 4)
        return std::nullopt;
    LineSettings s;
    bool ok = false;
    const qint64 baud = f[0].trimmed().toLongLong(&ok);
    if (!ok || baud <= 0 || baud > 0x7fffffff)
        return std::nullopt;
    s.baud = qint32(baud);
    const QString parity = f[1].trimmed().toLower();
    if (parity.size() != 1 || !QStringLiteral("noems").contains(parity[0]))
        return std::nullopt;
    s.parity = char(parity[0].unicode());
    s.data_bits = f[2].trimmed().toInt(&ok);
    if (!ok || s.data_bits < 5 || s.data_bits > 8)
        return std::nullopt;
    const QString stop = f[3].trimmed();
    if (stop == u"1")
        s.stop_tenths = 10;
    else if (stop == u"1.5")
        s.stop_tenths = 15;
    else if (stop == u"2")
        s.stop_tenths = 20;
    else
        return std::nullopt;
    return s;
}

SerialPort::SerialPort(PortResolver resolver) : resolver_(std::move(resolver)) {}

SerialPort::~SerialPort() {
    hold_lock_ = false;
    setPortOpen(false);
}

void SerialPort::setHoldLock(bool hold) {
    hold_lock_ = hold;
    if (!hold && !PortOpen()) {
        drop_kept_lock_file();
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);
            lock_fd_ = -1;
        }
    }
}

void SerialPort::keep_lock_file() {
    // The serial layer's own file, found where it put it rather than guessed.
    QStringList dirs = lock_directories();
    dirs << QStringLiteral("/tmp");
    const qint64 self = ::getpid();
    for (const QString& path : device_lock_files(node_, dirs)) {
        if (lock_file_owner(path).pid != self)
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = f.read(4096);
        f.close();
        port_dev_->close(); // removes it
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return; // another took it in between: its owner is told at our next open
        const bool whole = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (whole)
            kept_lock_file_ = path;
        else
            ::unlink(QFile::encodeName(path).constData());
        return;
    }
}

void SerialPort::drop_kept_lock_file() {
    if (kept_lock_file_.isEmpty())
        return;
    if (lock_file_owner(kept_lock_file_).pid == ::getpid())
        ::unlink(QFile::encodeName(kept_lock_file_).constData());
    kept_lock_file_.clear();
}

namespace {
// Who holds a busy device, as the in-use message names it; empty when nobody is found
// (this process itself, or a holder this user may not look at).
QString holder_of(const QString& node) {
    return holders_text(port_holders(node));
}

// Whether a held lock descriptor is on the device node at `path` now.
bool same_node(int fd, const QString& path) {
    struct stat held {
    }, now{};
    return ::fstat(fd, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino && held.st_rdev == now.st_rdev;
}
} // namespace

bool SerialPort::deviceGone() const {
    const int fd = PortOpen() ? int(port_dev_->handle()) : lock_fd_;
    if (fd < 0)
        return false;
    // Asked for no event, poll still tells a hang-up, an error or a dead descriptor.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    return !node_.isEmpty() && !same_node(fd, node_);
}

void SerialPort::fail(PortFailure failure, const QString& detail) {
    throw PortError(failure, port_, device_, detail);
}

void SerialPort::setCommPort(qint64 port) {
    if (port < 1 || port > 32767)
        throw PortError(PortFailure::InvalidPort, int(port_), QString(), QString::number(port));
    port_ = qint16(port);
}

void SerialPort::setSettings(const QString& text) {
    const auto parsed = parse_line_settings(text);
    if (!parsed)
        throw PortError(PortFailure::SettingsRefused, port_, devicePath(), text);
    settings_ = *parsed;
}

QString SerialPort::devicePath() const {
    const auto path = resolver_ ? resolver_(port_) : std::nullopt;
    return path.value_or(QString());
}

bool SerialPort::PortOpen() const {
    return port_dev_ && port_dev_->isOpen();
}

void SerialPort::configure() {
    QSerialPort& p = *port_dev_;
    p.setBaudRate(settings_.baud);
    p.setDataBits(QSerialPort::DataBits(settings_.data_bits));
    switch (settings_.parity) {
    case 'o':
        p.setParity(QSerialPort::OddParity);
        break;
    case 'e':
        p.setParity(QSerialPort::EvenParity);
        break;
    case 'm':
        p.setParity(QSerialPort::MarkParity);
        break;
    case 's':
        p.setParity(QSerialPort::SpaceParity);
        break;
    default:
        p.setParity(QSerialPort::NoParity);
        break;
    }
    p.setStopBits(settings_.stop_tenths == 20   ? QSerialPort::TwoStop
                  : settings_.stop_tenths == 15 ? QSerialPort::OneAndHalfStop
                                                : QSerialPort::OneStop);
    p.setFlowControl(handshaking_ == 2 ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
}

void SerialPort::setPortOpen(bool open) {
    if (!open) {
        not_waited_for_ = 0;
        if (port_dev_) {
            if (hold_lock_ && lock_fd_ >= 0 && port_dev_->isOpen() && !deviceGone())
                keep_lock_file();
            port_dev_->close();
            port_dev_.reset();
        }
        if (!hold_lock_) {
            drop_kept_lock_file();
            if (lock_fd_ >= 0) {
                ::close(lock_fd_);
                lock_fd_ = -1;
            }
        }
        return;
    }
    if (PortOpen())
        return;
    // Ours, and it would keep the serial layer from opening.
    drop_kept_lock_file();
    // A device held between exchanges that went away is not silently swapped for
    // whatever has the name now: the commands that belonged together end here, told
    // of the device that went.
    if (lock_fd_ >= 0 && hold_lock_ && deviceGone()) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        fail(PortFailure::Disconnected);
    }
    const auto bound = resolver_ ? resolver_(port_) : std::nullopt;
    device_ = bound.value_or(QString());
    if (!bound)
        fail(PortFailure::Unbound);
    // Every alias of a device must take the same lock.
    const QString canonical = QFileInfo(device_).canonicalFilePath();
    if (canonical.isEmpty())
        fail(PortFailure::Missing);
    // A file or a FIFO bound by mistake is not opened at all (a FIFO could block).
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) == 0 && !S_ISCHR(st.st_mode))
        fail(PortFailure::NotSerial);

    if (lock_fd_ >= 0 && !same_node(lock_fd_, canonical)) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    // flock() as well as the serial layer's lock file: root ignores TIOCEXCL, and
    // /var/lock may not be writable, but two of our processes still exclude each other.
    if (lock_fd_ < 0)
        lock_fd_ = ::open(QFile::encodeName(canonical).constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lock_fd_ < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM)
            fail(PortFailure::PermissionDenied);
        if (err == ENOENT || err == ENXIO || err == ENODEV)
            fail(PortFailure::Missing);
        if (err == EBUSY)
            fail(PortFailure::Busy, holder_of(canonical));
        fail(PortFailure::Other, QString::fromLocal8Bit(strerror(err)));
    }
    if (!::isatty(lock_fd_)) { // /dev/null and other devices that are no terminal
        ::close(lock_fd_);
        lock_fd_ = -1;
        fail(PortFailure::NotSerial);
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        fail(PortFailure::Busy, holder_of(canonical));
    }

    // The serial layer takes a lock file of a live program for stale once it is old, and
    // a UUCP one (minicom's) it cannot read at all: honour such locks here, whatever their
    // age, and let the stale ones of dead programs go.
    if (const LockOwner lock = device_lock(device_, true); lock.state != LockOwner::State::None) {
        setPortOpen(false);
        if (lock.state == LockOwner::State::Broken)
            fail(PortFailure::BrokenLock, lock.path);
        fail(PortFailure::Busy, lock.owner_text());
    }

    node_ = canonical;
    port_dev_ = std::make_unique<QSerialPort>();
    port_dev_->setPortName(canonical);
    configure();
    if (!port_dev_->open(QIODevice::ReadWrite)) {
        const auto error = port_dev_->error();
        const QString text = port_dev_->errorString();
        setPortOpen(false);
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            fail(PortFailure::Missing);
        case QSerialPort::PermissionError:
            if (text.contains(QStringLiteral("locking"), Qt::CaseInsensitive)) {
                // A dead program's lock that another user owns cannot be cleared from here
                // (the lock folder is sticky), and nobody is using the port.
                for (const QString& file : device_lock_files(device_))
                    if (lock_file_owner(file).state == LockOwner::State::Dead)
                        fail(PortFailure::StaleLock, file);
                fail(PortFailure::Busy, holder_of(canonical));
            }
            fail(PortFailure::PermissionDenied);
        case QSerialPort::UnsupportedOperationError:
            fail(PortFailure::SettingsRefused, settings_.text());
        default:
            fail(PortFailure::Other, text);
        }
    }
    // Linux raises RTS on open; unless the flow control drives it, it follows RTSEnable.
    // A device without modem lines (a pseudo-terminal) refuses, which is no failure.
    if (handshaking_ != 2) {
        port_dev_->setRequestToSend(rts_enable_);
        port_dev_->clearError();
    }
}

void SerialPort::fail_cut_off(qsizetype total, qsizetype not_handed_over, PortFailure otherwise,
                              const QString& why) {
    // What the driver still holds is thrown away, so that it does not go out later glued
    // to the next command (and the close does not wait for it).
    const qsizetype in_driver = queued_in_driver();
    if (in_driver > 0)
        ::tcflush(int(port_dev_->handle()), TCOFLUSH);
    const qsizetype sent = total - qMin(total, not_handed_over + in_driver);
    setPortOpen(false);
    if (sent > 0 && sent < total)
        throw PortError(port_, device_, why, sent, total);
    fail(otherwise, why);
}

qsizetype SerialPort::queued_in_driver() const {
    int pending = 0;
    if (::ioctl(int(port_dev_->handle()), TIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

qint64 SerialPort::InBufferCount() const {
    if (!PortOpen())
        return 0;
    // Qt only fills its buffer when asked; count what the kernel holds too.
    int queued = 0;
    if (::ioctl(port_dev_->handle(), FIONREAD, &queued) != 0)
        queued = 0;
    return port_dev_->bytesAvailable() + queued;
}

void SerialPort::clearInBuffer() {
    if (PortOpen())
        port_dev_->clear(QSerialPort::Input);
}

QByteArray SerialPort::Input(qint64 max) {
    if (!PortOpen())
        return {};
    if (port_dev_->bytesAvailable() == 0 && InBufferCount() > 0)
        port_dev_->waitForReadyRead(0);
    return port_dev_->read(max <= 0 ? port_dev_->bytesAvailable() : max);
}

int SerialPort::descriptor() const {
    return PortOpen() ? int(port_dev_->handle()) : -1;
}

bool SerialPort::woken() const {
    if (wake_fd_ < 0)
        return false;
    pollfd p{wake_fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool SerialPort::waitForInput(int ms) {
    if (!PortOpen())
        fail(PortFailure::Other, QStringLiteral("the port is not open"));
    if (port_dev_->bytesAvailable() > 0)
        return true;
    if (wake_fd_ >= 0) {
        pollfd fds[2] = {{int(port_dev_->handle()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (::poll(fds, 2, ms) < 0 && errno == EINTR) {
        }
        if (fds[1].revents & POLLIN)
            return false;
        ms = 0; // Qt reads what is there, or tells the hang-up
    }
    const bool got = port_dev_->waitForReadyRead(ms);
    const auto error = port_dev_->error();
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
        // Qt reports a hang-up with a misleading text; the device is gone.
        setPortOpen(false);
        fail(PortFailure::Disconnected);
    }
    port_dev_->clearError();
    return got || port_dev_->bytesAvailable() > 0;
}

void SerialPort::Output(const QByteArray& bytes) {
    QElapsedTimer clock;
    hand_over(bytes, clock);
    wait_until_sent(bytes.size(), clock);
}

void SerialPort::OutputBeforeReply(const QByteArray& bytes) {
    QElapsedTimer clock;
    hand_over(bytes, clock);
    not_waited_for_ = bytes.size();
}

void SerialPort::finishOutput() {
    const qsizetype total = not_waited_for_;
    not_waited_for_ = 0;
    // Nothing left in the driver: all of it went (the usual case, and a cheap question).
    if (total == 0 || !PortOpen() || queued_in_driver() == 0)
        return;
    QElapsedTimer clock;
    clock.start();
    wait_until_sent(total, clock);
}

void SerialPort::hand_over(const QByteArray& bytes, QElapsedTimer& clock) {
    if (!PortOpen())
        fail(PortFailure::Other, QStringLiteral("the port is not open"));
    not_waited_for_ = 0;
    QSerialPort& p = *port_dev_;
    // Straight to the driver while it has room, as a plain write(2) would: Qt's own way
    // first asks poll(2) whether there is room, a system call more for every command on
    // a line that nearly always has it. What does not fit (or any error) takes Qt's way.
    qsizetype direct = 0;
    if (p.bytesToWrite() == 0) {
        ssize_t n;
        do
            n = ::write(int(p.handle()), bytes.constData(), size_t(bytes.size()));
        while (n < 0 && errno == EINTR);
        direct = n > 0 ? qsizetype(n) : 0;
    }
    const QByteArray rest = bytes.sliced(direct);
    if (!rest.isEmpty() && p.write(rest) != rest.size()) {
        const QString why = p.errorString();
        setPortOpen(false);
        fail(PortFailure::WriteFailed, why);
    }
    clock.start();
    // One waitForBytesWritten makes one write(2); loop until Qt's queue is empty.
    while (p.bytesToWrite() > 0) {
        const qint64 left = write_timeout_ms_ - clock.elapsed();
        if (left <= 0 || !p.waitForBytesWritten(int(left))) {
            const auto error = p.error();
            const QString why = error == QSerialPort::TimeoutError || error == QSerialPort::NoError
                                    ? QStringLiteral("the line did not accept the data")
                                    : p.errorString();
            const bool gone =
                error == QSerialPort::ResourceError || error == QSerialPort::WriteError;
            if (gone) {
                setPortOpen(false);
                fail(PortFailure::Disconnected, why);
            }
            fail_cut_off(bytes.size(), p.bytesToWrite(), PortFailure::WriteFailed, why);
        }
    }
    p.clearError();
}

void SerialPort::wait_until_sent(qsizetype total, const QElapsedTimer& clock) {
    // Wait until the driver has sent it, so a close right after loses nothing.
    if (!drained(int(port_dev_->handle()), clock, write_timeout_ms_)) {
        if (deviceGone()) {
            setPortOpen(false);
            fail(PortFailure::Disconnected);
        }
        fail_cut_off(total, 0, PortFailure::WriteFailed,
                     handshaking_ == 2
                         ? QStringLiteral("the device never signalled it was ready (CTS)")
                         : QStringLiteral("the line did not accept the data"));
    }
}

bool SerialPort::drained(int fd, const QElapsedTimer& clock, qint64 deadline_ms) {
    // tcdrain() alone could wait for ever on a stalled line (CTS held off, an adapter
    // whose far end stopped taking data), and a signal does not end it: watch the
    // driver's queue with a deadline, and leave only the last few bytes to tcdrain().
    std::chrono::microseconds nap(200);
    while (true) {
        int pending = 0;
        if (::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending == 0)
            break;
        if (clock.elapsed() >= deadline_ms || deviceGone())
            return false;
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::microseconds(5000));
    }
    // A UART's own FIFO is not in the queue count: a few characters' time at most.
    // With RTS/CTS held off even those could wait for ever.
    if (handshaking_ != 2)
        ::tcdrain(fd);
    return true;
}

} // namespace korvan

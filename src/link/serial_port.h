#pragma once

#include "link/port_error.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

class QSerialPort;

namespace korvan {

// "baud,parity,data,stop" as the board's users write it: 19200,n,8,1. Its defaults
// are the program's line settings wherever none are stored: every window, korvan-cli
// and the port checks take them from here.
struct LineSettings {
    qint32 baud = 19200;
    char parity = 'n';    // n, o, e, m, s
    int data_bits = 8;    // 5..8
    int stop_tenths = 10; // 10, 15 or 20
    QString text() const;
    bool operator==(const LineSettings&) const = default;
};
std::optional<LineSettings> parse_line_settings(const QString& text);

// Maps a port number to the device path bound to it; empty when unbound.
using PortResolver = std::function<std::optional<QString>(int)>;

// The serial port the way the program has always used it: properties set while
// closed take effect at the next open, the port is opened for each exchange and
// closed after it. Every failure throws a PortError.
class SerialPort {
  public:
    explicit SerialPort(PortResolver resolver);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    qint16 CommPort() const { return port_; }
    void setCommPort(qint64 port); // 1..32767, else InvalidPort

    QString Settings() const { return settings_.text(); }
    LineSettings lineSettings() const { return settings_; }
    void setSettings(const QString& text); // refused text leaves the old settings

    qint32 Handshaking() const { return handshaking_; }
    void setHandshaking(qint32 mode) { handshaking_ = mode; } // 0 none, 2 RTS/CTS
    bool RTSEnable() const { return rts_enable_; }
    void setRTSEnable(bool on) { rts_enable_ = on; }

    bool PortOpen() const;
    void setPortOpen(bool open);

    // Characters waiting; clearInBuffer() is "InBufferCount = 0".
    qint64 InBufferCount() const;
    void clearInBuffer();

    // Takes at most `max` waiting characters (InputLen); never blocks.
    QByteArray Input(qint64 max = 1);
    // Writes every byte and returns once they have left the machine.
    void Output(const QByteArray& bytes);
    // Hands every byte to the driver without waiting for the line to send them: for a
    // command whose reply follows, which can only come once the command has left.
    // finishOutput() does the rest of Output's wait where no reply came.
    void OutputBeforeReply(const QByteArray& bytes);
    void finishOutput();

    // Sleeps in the kernel until a character waits or `ms` pass; true when one waits.
    // A wake-up descriptor set with setWakeFd() that becomes readable ends the sleep too.
    bool waitForInput(int ms);
    // While `fd` is readable (a jog's stop went on its own path), a wait for input ends at
    // once; -1 for none.
    void setWakeFd(int fd) { wake_fd_ = fd; }
    bool woken() const;

    // The descriptor of the open port, or -1.
    int descriptor() const;
    int writeTimeout() const { return write_timeout_ms_; }

    // The device the port number maps to now, or empty when unbound.
    QString devicePath() const;
    // The device the latest open used.
    const QString& openedDevice() const { return device_; }

    // How long Output may wait for a stalled line (flow control held off).
    void setWriteTimeout(int ms) { write_timeout_ms_ = ms; }

    // Keeps the device locked between exchanges, so that no other program gets the
    // port between commands that belong together (a jog's start and its stop, the
    // lines of an upload). The lock goes with setHoldLock(false), with the object, or
    // when another device is opened.
    void setHoldLock(bool hold);

    // Whether the device held since the latest open went away (an adapter pulled, a
    // line hung up): the held descriptor reports a hang-up or an error, or its node is
    // gone or is another device now. False when nothing is held. Never blocks.
    bool deviceGone() const;

  private:
    [[noreturn]] void fail(PortFailure failure, const QString& detail = {});
    // Ends a write of `total` bytes that stalled with `not_handed_over` of them still
    // in Qt's queue (and perhaps more in the driver's).
    [[noreturn]] void fail_cut_off(qsizetype total, qsizetype not_handed_over,
                                   PortFailure otherwise, const QString& why);
    void hand_over(const QByteArray& bytes, QElapsedTimer& clock);
    void wait_until_sent(qsizetype total, const QElapsedTimer& clock);
    qsizetype queued_in_driver() const;
    // Waits, at most until `deadline_ms` on `clock`, for the driver to send what it holds.
    bool drained(int fd, const QElapsedTimer& clock, qint64 deadline_ms);
    void configure();
    // The serial layer's lock file goes with its close; while the lock is held between
    // exchanges the same file is put back, so that programs that look only at lock
    // files (minicom, screen) keep off too.
    void keep_lock_file();
    void drop_kept_lock_file();

    PortResolver resolver_;
    std::unique_ptr<QSerialPort> port_dev_;
    QString device_;
    QString node_; // the device node the latest open reached
    qint16 port_ = 1;
    LineSettings settings_;
    qint32 handshaking_ = 0;
    bool rts_enable_ = false;
    int write_timeout_ms_ = 5000;
    int lock_fd_ = -1;
    QString kept_lock_file_;
    qsizetype not_waited_for_ = 0; // bytes of the latest OutputBeforeReply

    bool hold_lock_ = false;
    int wake_fd_ = -1;
};

} // namespace korvan

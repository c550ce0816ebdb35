#pragma once

#include <QString>
#include <stdexcept>

namespace korvan {

// Every way a serial exchange can fail, each with its own advice to the user.
enum class PortFailure {
    Unbound,          // no device is bound to the number
    Missing,          // the bound device does not exist now
    Busy,             // another program holds it; `detail` names it when known
    BrokenLock,       // a lock file that names no owner; `detail` is its path
    StaleLock,        // a lock file of an ended program that may not be removed; its path
    PermissionDenied, // the user may not open it
    Disconnected,     // it went away in the middle of an exchange
    SettingsRefused,  // the line settings cannot be used
    NotSerial,        // the bound path is no serial device (a file, a FIFO, /dev/null)
    InvalidPort,      // a port number outside 1..32767
    WriteFailed,      // the bytes did not leave
    CutOff,           // only the first part of the command left
    Other,
};

// Told after a failure that may have left a jog running (the stop did not go out).
QString motor_may_still_turn_text();

// The one wording of a port another program holds: "Cannot open COM 3 (/dev/ttyUSB0): the
// port is in use by minicom (process 812)."; `holder` empty: "by another program".
QString port_in_use_text(const QString& where, const QString& holder = {});

// The one advice for a device the user may not open: "Add your user to the 'dialout'
// group and log in again.", naming the device's group.
QString join_group_text(const QString& group = QStringLiteral("dialout"));
// How to join it from a shell: "To join the group: sudo usermod -aG dialout $USER".
QString join_group_command_text(const QString& group = QStringLiteral("dialout"));

class PortError : public std::runtime_error {
  public:
    // `port` 0 names the device by its path alone.
    PortError(PortFailure failure, int port, QString device, QString detail = {});
    // A command cut off after `sent` of its `total` characters.
    PortError(int port, QString device, QString detail, qsizetype sent, qsizetype total);

    PortFailure failure() const { return failure_; }
    int port() const { return port_; }
    const QString& device() const { return device_; }
    const QString& detail() const { return detail_; }
    qsizetype sent() const { return sent_; }
    qsizetype total() const { return total_; }

    // The same failure told of a device named by its path alone (`port` 0) or by number.
    PortError with_port(int port) const;

    // One sentence naming the port, the device and what to do.
    QString user_message() const;

  private:
    PortFailure failure_;
    int port_;
    QString device_;
    QString detail_;
    qsizetype sent_ = 0;
    qsizetype total_ = 0;
};

} // namespace korvan

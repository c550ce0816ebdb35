#pragma once

#include <QString>
#include <stdexcept>

namespace korvan {

// Every way a serial exchange can fail, each with its own advice to the user.
enum class PortFailure {
    Unbound,          // no device is bound to the number
    Missing,          // the bound device does not exist now
    Busy,             // another program holds it
    PermissionDenied, // the user may not open it
    Disconnected,     // it went away in the middle of an exchange
    SettingsRefused,  // the line settings cannot be used
    InvalidPort,      // a port number outside 1..32767
    WriteFailed,      // the bytes did not leave
    Other,
};

class PortError : public std::runtime_error {
public:
    // `port` 0 names the device by its path alone.
    PortError(PortFailure failure, int port, QString device, QString detail = {});

    PortFailure failure() const { return failure_; }
    int port() const { return port_; }
    const QString& device() const { return device_; }
    const QString& detail() const { return detail_; }

    // One sentence naming the port, the device and what to do.
    QString user_message() const;

private:
    PortFailure failure_;
    int port_;
    QString device_;
    QString detail_;
};

} // namespace korvan

#pragma once

#include "link/serial_port.h"

#include <QString>
#include <optional>

namespace korvan {

// The port number a stored "port" value names: the number it begins with, rounded,
// 1 to 32767 (the whole number, also for 10 and above). Nothing for any other text.
std::optional<qint16> stored_port_number(const QString& text);

// Applies the port, line settings and flow control stored in the settings file to
// `com`, as the program does at start-up. False when no port is stored (nothing
// applied). A stored value the port cannot take throws its PortError (InvalidPort,
// SettingsRefused).
bool apply_stored_port(SerialPort& com);

// The line a port is used with, on every face: the stored line settings, or `given` in
// their place, and the stored flow control.
struct PortLine {
    enum class Trouble { None, StoredUnusable, GivenUnusable };
    Trouble trouble = Trouble::None;
    QString settings; // as the port takes them ("19200,n,8,1"); empty with trouble
    qint32 handshaking = 0;
    bool rts_enable = false;
    QString stored; // the stored settings as written, for a message
};
PortLine port_line(const QString& given = QString());
// Sets the line's settings and flow control on `com` (no port is opened).
void apply_port_line(SerialPort& com, const PortLine& line);

} // namespace korvan

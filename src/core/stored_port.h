#pragma once

#include "link/serial_port.h"

#include <QString>
#include <optional>

namespace korvan {

// The port number a stored "port" value names: the number it begins with, rounded,
// 1 to 32767 (the whole number, also for 10 and above). Nothing for any other text.
std::optional<qint16> stored_port_number(const QString& text);

// Applies the port and line settings stored in the settings file to `com`, as the
// program does at start-up. False when no port is stored (nothing applied). A stored
// value the port cannot take throws its PortError (InvalidPort, SettingsRefused).
bool apply_stored_port(SerialPort& com);

} // namespace korvan

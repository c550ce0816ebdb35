#include "core/stored_port.h"

#include "core/settings_file.h"
#include "link/text_number.h"

namespace korvan {

std::optional<qint16> stored_port_number(const QString& text) {
    const auto number = round_half_even(leading_number(text));
    if (!number || *number < 1 || *number > 32767)
        return std::nullopt;
    return qint16(*number);
}

bool apply_stored_port(SerialPort& com) {
    const QString port = profile_string(kComPortSection, QStringLiteral("port"));
    if (port.isEmpty())
        return false;
    const auto number = stored_port_number(port);
    if (!number)
        throw PortError(PortFailure::InvalidPort, com.CommPort(), QString(), port);
    com.setCommPort(*number);
    const QString settings = profile_string(kComPortSection, QStringLiteral("Settings"));
    if (!settings.isEmpty())
        com.setSettings(settings);
    return true;
}

} // namespace korvan

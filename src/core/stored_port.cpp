/*
 * Reads the port number, line settings and flow control stored in the settings file's port section
 * and applies them to a SerialPort. port_line gathers the line from stored or given text and
 * records whether that text parsed; apply_stored_port checks the number, lets the port reject
 * unusable stored settings by throwing, then applies the line.
 */
#include "core/stored_port.h"

#include "core/com_settings.h"
#include "core/settings_file.h"
#include "link/text_number.h"

namespace korvan {

std::optional<qint16> stored_port_number(const QString& text) {
    const auto number = round_half_even(leading_number(text));
    // The 1 to 32767 bound keeps the value inside qint16, so the cast below cannot wrap.
    if (!number || *number < 1 || *number > 32767)
        return std::nullopt;
    return qint16(*number);
}

bool apply_stored_port(SerialPort& com) {
    const QString port = profile_string(kComPortSection, com_port_key::kPort);
    if (port.isEmpty())
        return false;
    const auto number = stored_port_number(port);
    if (!number)
        throw PortError(PortFailure::InvalidPort, com.CommPort(), QString(), port);
    com.setCommPort(*number);
    const PortLine line = port_line();
    // Unparsed stored text is handed to the port as written, so the port's own refusal becomes the
    // thrown error; a troubled line has empty settings, so apply_port_line then sets only flow
    // control.
    if (line.trouble != PortLine::Trouble::None)
        com.setSettings(line.stored); // throws as the port refuses them
    apply_port_line(com, line);
    return true;
}

PortLine port_line(const QString& given) {
    PortLine line;
    line.stored = profile_string(kComPortSection, com_port_key::kSettings);
    const FlowControl flow = flow_control(profile_string(kComPortSection, com_port_key::kFlow));
    line.handshaking = flow.handshaking;
    line.rts_enable = flow.rts_enable;
    const QString text = given.isEmpty() ? line.stored : given;
    if (text.isEmpty()) {
        line.settings = LineSettings{}.text();
        return line;
    }
    if (const auto parsed = parse_line_settings(text))
        line.settings = parsed->text();
    else
        line.trouble =
            given.isEmpty() ? PortLine::Trouble::StoredUnusable : PortLine::Trouble::GivenUnusable;
    return line;
}

void apply_port_line(SerialPort& com, const PortLine& line) {
    com.setHandshaking(line.handshaking);
    com.setRTSEnable(line.rts_enable);
    if (!line.settings.isEmpty())
        com.setSettings(line.settings);
}

} // namespace korvan

/*
 * Turns the serial-line choices of a ComChoice into three things: the settings text the serial
 * port parses, the keys stored in the COM port section, and the calls that set up a SerialPort. It
 * also rebuilds a choice from the stored keys. line_settings_text is the shared form:
 * com_port_keys stores it, apply_com_choice sends it last, and line_settings_problem parses it
 * before trying each field alone to name the one that is refused.
 */
#include "core/com_settings.h"

#include "core/settings_file.h"
#include "link/serial_port.h"

namespace korvan {

namespace {

// Returns nothing for text that no kParities entry matches exactly, case included;
// line_settings_text then drops the parity field.
std::optional<char> parity_letter(const QString& text) {
    for (const ParityChoice& p : kParities)
        if (text == QLatin1String(p.text))
            return p.letter;
    return std::nullopt;
}

// Each field is tried against the serial port's own reading with known-good
// neighbours, so the field named is the one it refuses.
bool accepted(const QString& baud, const QString& data, const QString& stop) {
    return parse_line_settings(baud + QStringLiteral(",n,") + data + u',' + stop).has_value();
}

} // namespace

QStringList parity_texts() {
    QStringList out;
    for (const ParityChoice& p : kParities)
        out << QString::fromLatin1(p.text);
    return out;
}

QString line_settings_text(const ComChoice& c) {
    QString text = c.baud + u',';
    // For a parity no entry names, both its letter and its comma are left out, so baud 19200, data
    // 8, stop 1 with an unknown parity gives "19200,8,1".
    if (const auto letter = parity_letter(c.parity))
        text += QChar::fromLatin1(*letter) + QStringLiteral(",");
    return text + c.data + u',' + c.stop;
}

QString line_settings_problem(const ComChoice& c) {
    if (parse_line_settings(line_settings_text(c)))
        return {};
    // Fields are checked in the order baud, data, stop, parity, so only the first one refused is
    // reported. When each passes on its own but the whole text does not, the whole text is named.
    const QString good_baud = kInitialBaud, good_data = kInitialData, good_stop = kInitialStop;
    if (!accepted(c.baud, good_data, good_stop))
        return QStringLiteral("Baud Rate \"%1\" cannot be used: type a whole number of bits per "
                              "second, for example 19200.")
            .arg(c.baud);
    if (!accepted(good_baud, c.data, good_stop))
        return QStringLiteral("Data Bits \"%1\" cannot be used: choose 5, 6, 7 or 8.").arg(c.data);
    if (!accepted(good_baud, good_data, c.stop))
        return QStringLiteral("Stop Bits \"%1\" cannot be used: choose 1 or 2.").arg(c.stop);
    if (!parity_letter(c.parity))
        return QStringLiteral("Parity \"%1\" cannot be used: choose None, Odd or Even.")
            .arg(c.parity);
    return QStringLiteral("The line settings %1 cannot be used.").arg(line_settings_text(c));
}

FlowControl flow_control(const QString& flow_text) {
    // Only the RTS/CTS text gives handshaking 2 with RTS on; any other text, empty included, gives
    // 0 with RTS off.
    if (flow_text == kRtsCts)
        return {2, true};
    return {0, false};
}

std::vector<std::pair<QString, QString>> com_port_keys(const ComChoice& c) {
    std::vector<std::pair<QString, QString>> keys{{com_port_key::kSettings, line_settings_text(c)}};
    // An empty port writes no port key, so the port already stored stays as it is.
    if (!c.port.isEmpty())
        keys.emplace_back(com_port_key::kPort, c.port);
    keys.emplace_back(com_port_key::kBaud, c.baud);
    keys.emplace_back(com_port_key::kData, c.data);
    keys.emplace_back(com_port_key::kParity, c.parity);
    keys.emplace_back(com_port_key::kStop, c.stop);
    keys.emplace_back(com_port_key::kFlow, c.flow);
    return keys;
}

void apply_com_choice(SerialPort& com, const ComChoice& choice) {
    const FlowControl flow = flow_control(choice.flow);
    // An empty port leaves the SerialPort's current port number unchanged. Handshaking and RTS are
    // set before the line settings text.
    if (!choice.port.isEmpty())
        com.setCommPort(choice.port.toInt());
    com.setHandshaking(flow.handshaking);
    com.setRTSEnable(flow.rts_enable);
    com.setSettings(line_settings_text(choice));
}

QString store_com_choice(const ComChoice& choice) {
    QString why;
    if (write_profile_strings(kComPortSection, com_port_keys(choice), &why))
        return {};
    return QStringLiteral("The port settings could not be saved%1: %2. They apply until the "
                          "program ends.")
        .arg(saved_in(settings_path()), why);
}

int preselect_index(const QStringList& entries, const QString& value) {
    if (value.isEmpty() || entries.isEmpty())
        return -1;
    const qsizetype at = entries.indexOf(value);
    // A value that is not in the list picks the last entry: "57600" against four entries that lack
    // it gives index 3.
    return int(at >= 0 ? at : entries.size() - 1);
}

ComChoice stored_com_choice(const QString& port) {
    // The initial value is used only when nothing is stored; a stored value that is not listed
    // takes the last entry instead.
    auto pick = [](const QString& key, const QStringList& entries, const QString& initial) {
        const int at = preselect_index(entries, profile_string(kComPortSection, key));
        return at >= 0 ? entries[at] : initial;
    };
    ComChoice c;
    c.port = port;
    c.baud = pick(com_port_key::kBaud, kBaudRates, kInitialBaud);
    c.data = pick(com_port_key::kData, kDataBits, kInitialData);
    c.stop = pick(com_port_key::kStop, kStopBits, kInitialStop);
    c.parity = pick(com_port_key::kParity, parity_texts(), kInitialParity);
    c.flow = pick(com_port_key::kFlow, kFlowControls, kInitialFlow);
    return c;
}

} // namespace korvan

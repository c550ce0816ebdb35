#pragma once

#include "link/serial_port.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <utility>
#include <vector>

namespace korvan {

class SerialPort;

// The entries of the Comms Port window's lists, in order, and their initial entries.
inline const QStringList kBaudRates{"1200",  "2400",  "4800",  "9600",  "14400",
                                    "19200", "38400", "56000", "57600", "115200"};
inline const QStringList kDataBits{"5", "6", "7", "8"};
inline const QStringList kStopBits{"1", "2"};
inline const QStringList kFlowControls{"RTS/CTS", "None"};
inline const QString kInitialBaud = QString::number(LineSettings{}.baud);
inline const QString kInitialData = QString::number(LineSettings{}.data_bits);
inline const QString kInitialStop = QString::number(LineSettings{}.stop_tenths / 10);
inline const QString kInitialParity = QStringLiteral("None");
inline const QString kInitialFlow = QStringLiteral("None");
inline const QString kRtsCts = QStringLiteral("RTS/CTS");

// A parity as the list shows it and as the line settings spell it.
struct ParityChoice {
    const char* text;
    char letter;
};
inline constexpr ParityChoice kParities[] = {{"None", 'n'}, {"Odd", 'o'}, {"Even", 'e'}};
QStringList parity_texts();

// What the user chose: the port number (empty when there is none to choose) and the
// texts of the other lists as typed.
struct ComChoice {
    QString port;
    QString baud;
    QString data;
    QString stop;
    QString parity;
    QString flow;
};

// "baud,parity letter,data,stop": 19200,n,8,1. A parity that is none of the list's
// adds neither letter nor comma, which the serial port then refuses.
QString line_settings_text(const ComChoice& choice);

// Why the serial port would refuse these line settings, naming the first field at
// fault, or an empty string when it accepts them.
QString line_settings_problem(const ComChoice& choice);

// "RTS/CTS" exactly is RTS/CTS handshaking with RTS raised; any other text is none.
struct FlowControl {
    qint32 handshaking;
    bool rts_enable;
};
FlowControl flow_control(const QString& flow_text);

// The keys of the "Com Port" section in the order they are written; "port" is left
// out when there is no port to store.
std::vector<std::pair<QString, QString>> com_port_keys(const ComChoice& choice);

// Applies the choice to `com` as "Update" does: the port (when there is one), the flow
// control and the line settings. Throws what the port throws for settings it refuses.
void apply_com_choice(SerialPort& com, const ComChoice& choice);
// Stores the choice in the "Com Port" section; why it could not be stored, said for
// the user, or an empty string.
QString store_com_choice(const ComChoice& choice);

// What the Comms Port window would show, opened now with `port` chosen: each list at
// the entry its stored value selects, or at its initial entry.
ComChoice stored_com_choice(const QString& port);

// Which entry a stored value selects: entries are tried from the first, the first
// that equals the value wins, and one that matches none leaves the last selected.
// -1 (leave the selection alone) for an empty value or an empty list.
int preselect_index(const QStringList& entries, const QString& value);

} // namespace korvan

#pragma once

#include "core/com_ports.h"
#include "core/status_reply.h"
#include "link/port_holder.h"
#include "link/serial_port.h"
#include "link/traffic.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace korvan {

class SerialPort;

// What one port is, looked at without opening it (nothing reaches the device).
struct PortLook {
    ComPort port;                    // the stored number's binding, else the lowest number's
    std::vector<int> numbers;        // every number bound to this device, ascending
    bool permitted = true;           // this user may open it
    QString group;                   // the group that may ("dialout")
    std::vector<PortHolder> holders; // other programs that have it open or locked
};
PortLook look_at_port(const ComPort& port);
// One look per device: numbers bound to the same device (a by-id name and the node it
// leads to) are one board, asked once. In the order of their first number.
std::vector<PortLook> look_at_ports(const std::vector<ComPort>& ports, int stored);
// "COM 1", or "COM 1, 4" for a device that several numbers are bound to.
QString numbers_text(const PortLook& look);

// What to do about a device the user may not open, naming its group: the advice of a
// refused open, and the command that follows it.
QString permission_advice(const QString& group);

inline constexpr int kLineCheckTimeoutS = 1;

// A port and the line settings to try it with.
struct LineSetup {
    int number = 0; // the port number the path is bound to; 0: none
    QString path;
    QString settings = LineSettings{}.text();
    qint32 handshaking = 0;
    bool rts_enable = false;
    int timeout_s = kLineCheckTimeoutS; // how long the reply may take
    int wake_fd = -1; // readable: the wait ends at once (a jog's stop went meanwhile)
};
// The port `com` would use for its next exchange, with its settings.
LineSetup line_setup_of(const SerialPort& com);

enum class LineVerdict {
    Answers,      // the board's reply to {CU}, read as every command reads it
    Garbled,      // something else came
    Silent,       // nothing came within the time-out
    Busy,         // another program holds the port
    NotPermitted, // this user may not open it
    Failed,       // the port could not be used otherwise (missing, not serial, ...)
};

struct LineCheck {
    LineSetup setup;
    LineVerdict verdict = LineVerdict::Failed;
    QByteArray reply;
    qint64 wait_ms = -1; // from the command's last byte to the reply's end or the time-out
    std::optional<StatusReply> status;
    std::vector<PortHolder> holders;  // who holds a busy port, when found
    QString failure;                  // the port error, said for the user
    std::optional<Exchange> exchange; // the exchange, for the traffic log
};

// Opens the port, sends the harmless read-back "{CU}" once, waits up to the setup's
// time-out for "]", closes the port, and says what the line did.
LineCheck check_line(const LineSetup& setup);

// One word for tables and JSON: board, other, silent, busy, not-permitted, error.
QString verdict_word(LineVerdict verdict);
// A plain sentence: what came, how fast, and what to do.
QString verdict_text(const LineCheck& check);

} // namespace korvan

/*
 * Turns a serial failure into one sentence for the user. The free functions hold wordings shared
 * with other messages, and `PortError` carries the failure kind, port number, device path and a
 * detail, plus the character counts of a cut-off command. `user_message()` builds a place name
 * from the number and the path, then chooses the sentence by failure kind.
 */
#include "link/port_error.h"

namespace korvan {

QString motor_may_still_turn_text() {
    return QStringLiteral(
        "The stop command did not reach the board: the motor may still be turning.");
}

QString port_in_use_text(const QString& where, const QString& holder) {
    return QStringLiteral("Cannot open %1: the port is in use by %2.")
        .arg(where, holder.isEmpty() ? QStringLiteral("another program") : holder);
}

QString join_group_text(const QString& group) {
    return QStringLiteral("Add your user to the '%1' group and log in again.").arg(group);
}

QString join_group_command_text(const QString& group) {
    return QStringLiteral("To join the group: sudo usermod -aG %1 $USER").arg(group);
}

// The `std::runtime_error` text is fixed, so any wording for the user comes from `user_message()`;
// `sent_` and `total_` stay 0 here.
PortError::PortError(PortFailure failure, int port, QString device, QString detail)
    : std::runtime_error("serial port failure"), failure_(failure), port_(port),
      device_(std::move(device)), detail_(std::move(detail)) {}

// Delegates as a `CutOff` failure, then records the counts: for example, sent 12 and total 40 read
// "cut off after 12 of 40 characters".
PortError::PortError(int port, QString device, QString detail, qsizetype sent, qsizetype total)
    : PortError(PortFailure::CutOff, port, std::move(device), std::move(detail)) {
    sent_ = sent;
    total_ = total;
}

// Copies everything, detail and counts included, and changes only the number used to name the
// place.
PortError PortError::with_port(int port) const {
    PortError e = *this;
    e.port_ = port;
    return e;
}

// Any port at or below 0 gives the path alone. Port 3 with no path gives "COM 3", and port 3 with
// /dev/ttyUSB0 gives "COM 3 (/dev/ttyUSB0)".
QString PortError::user_message() const {
    // Port 0: a device named by its path, with no number of its own.
    const QString where = port_ <= 0 ? device_
                          : device_.isEmpty()
                              ? QStringLiteral("COM %1").arg(port_)
                              : QStringLiteral("COM %1 (%2)").arg(port_).arg(device_);
    switch (failure_) {
    // Uses the bare number rather than `where`, since an unbound port has no path to show.
    case PortFailure::Unbound:
        return QStringLiteral("COM %1 is not connected to any device. "
                              "Choose a port in Setup > Comms Port.")
            .arg(port_);
    case PortFailure::Missing:
        return QStringLiteral("Cannot open %1: the device is not present. Plug the adapter in, "
                              "or choose a port in Setup > Comms Port.")
            .arg(where);
    // `detail_` is the holder's description; when it is empty, `port_in_use_text` says "another
    // program".
    case PortFailure::Busy:
        return port_in_use_text(where, detail_);
    case PortFailure::BrokenLock:
        return QStringLiteral("Cannot open %1: its lock file %2 names no program (it is empty or "
                              "garbled). Remove that file if no program is using the port.")
            .arg(where, detail_);
    case PortFailure::StaleLock:
        return QStringLiteral("Cannot open %1: its lock file %2 was left by a program that has "
                              "ended, and you may not remove it. Ask an administrator to remove "
                              "that file.")
            .arg(where, detail_);
    // Always advises the default group, whatever group owns the device.
    case PortFailure::PermissionDenied:
        return QStringLiteral("Cannot open %1: permission denied. %2")
            .arg(where, join_group_text());
    case PortFailure::Disconnected:
        return QStringLiteral("%1: the device was disconnected. Plug it in again and retry.")
            .arg(where);
    case PortFailure::SettingsRefused:
        return QStringLiteral("%1: the line settings \"%2\" cannot be used. Choose other "
                              "settings in Setup > Comms Port.")
            .arg(where, detail_);
    case PortFailure::NotSerial:
        // A device named by its path has no number to bind.
        if (port_ <= 0)
            return QStringLiteral("Cannot open %1: it is not a serial device. Choose another port "
                                  "in Setup > Comms Port.")
                .arg(where);
        // The number goes in through `QString::number` so that both arguments are strings for one
        // `arg` call.
        return QStringLiteral("Cannot open %1: it is not a serial device. Choose another port in "
                              "Setup > Comms Port, or bind COM %2 to a serial device under "
                              "[Ports] in korvan.ini.")
            .arg(where, QString::number(port_));
    // Names only the rejected text kept in `detail_`, because no valid port exists to show.
    case PortFailure::InvalidPort:
        return QStringLiteral("\"%1\" is not a port number. Choose a port in Setup > Comms Port.")
            .arg(detail_);
    case PortFailure::WriteFailed:
        return QStringLiteral("%1: the command could not be sent (%2). Check the cable and the "
                              "flow control setting.")
            .arg(where, detail_);
    case PortFailure::CutOff:
        return QStringLiteral("%1: the command was cut off after %2 of %3 characters (%4), so "
                              "the board may hold a fragment of it. Check the cable and the flow "
                              "control setting.")
            .arg(where, QString::number(sent_), QString::number(total_), detail_);
    // `Other` leaves the switch and gets the generic sentence below, with `detail_` as the reason.
    case PortFailure::Other:
        break;
    }
    return QStringLiteral("Cannot use %1: %2.").arg(where, detail_);
}

} // namespace korvan

/*
 * Looks at serial ports without opening them, and checks one line by opening it and sending a
 * single read-back command. look_at_port reads the node's access rights, its owning group and the
 * programs holding it, and look_at_ports merges numbers bound to the same node into one look.
 * check_line builds a throwaway SerialPort and Link over the setup's path, sends the probe once
 * and sorts the outcome into a LineVerdict. verdict_word and verdict_text then turn that verdict
 * into a word or a sentence, naming the port through where().
 */
#include "core/port_check.h"

#include "link/commands.h"
#include "link/link.h"
#include "link/port_error.h"
#include "link/serial_port.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

// The probe's exact bytes are kept so that verdict_text can tell a line that merely echoes them
// from one that answers.
const QByteArray kProbe = cmd::current_settings().toLatin1();

// Shows the canonical node when the path resolves, so a by-id link appears as its target; with a
// number this gives, say, "COM 3 (/dev/ttyUSB0)", and otherwise just the path.
QString where(const LineSetup& s) {
    const QString node = QFileInfo(s.path).canonicalFilePath();
    const QString shown = node.isEmpty() ? s.path : node;
    return s.number > 0 ? QStringLiteral("COM %1 (%2)").arg(s.number).arg(shown) : shown;
}

} // namespace

PortLook look_at_port(const ComPort& port) {
    PortLook look;
    look.port = port;
    // The device a binding leads to is checked when it is known, so a link is judged by its
    // target's rights and group.
    const QByteArray node = QFile::encodeName(port.device.isEmpty() ? port.path : port.device);
    look.permitted = ::access(node.constData(), R_OK | W_OK) == 0;
    struct stat st {};
    if (::stat(node.constData(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid))
            look.group = QString::fromLocal8Bit(g->gr_name);
    // A device any user may open names no group to join.
    if (look.group.isEmpty() || look.group == QLatin1String("root"))
        look.group = QStringLiteral("dialout");
    // Only this port's number is set here; look_at_ports replaces the list with every number on
    // the device.
    look.holders = port_holders(QString::fromLocal8Bit(node));
    look.numbers = {port.number};
    return look;
}

std::vector<PortLook> look_at_ports(const std::vector<ComPort>& ports, int stored) {
    // The sort is stable and by number, so each device's numbers stay ascending and devices come
    // out in order of their lowest number: ports 4 and 1 on ttyUSB0 and 2 on ttyS0 become [1, 4]
    // and [2].
    std::vector<const ComPort*> sorted;
    for (const ComPort& p : ports)
        sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ComPort* a, const ComPort* b) { return a->number < b->number; });
    std::vector<std::vector<const ComPort*>> devices;
    for (const ComPort* p : sorted) {
        const QString node = p->device.isEmpty() ? p->path : p->device;
        // Devices match by the node string as stored, not by canonical path, comparing against the
        // first member of each group.
        auto same = std::find_if(devices.begin(), devices.end(), [&](const auto& d) {
            return (d[0]->device.isEmpty() ? d[0]->path : d[0]->device) == node;
        });
        if (same == devices.end())
            devices.push_back({p});
        else
            same->push_back(p);
    }
    std::vector<PortLook> out;
    for (const auto& d : devices) {
        const auto named =
            std::find_if(d.begin(), d.end(), [&](const ComPort* p) { return p->number == stored; });
        // The stored number's binding is looked at when it is on this device; otherwise the lowest
        // number's binding is.
        PortLook look = look_at_port(named != d.end() ? **named : *d[0]);
        look.numbers.clear();
        for (const ComPort* p : d)
            look.numbers.push_back(p->number);
        out.push_back(std::move(look));
    }
    return out;
}

QString numbers_text(const PortLook& look) {
    QStringList n;
    for (int number : look.numbers)
        n << QString::number(number);
    // A look with no numbers falls back to its port's own number.
    if (n.isEmpty())
        n << QString::number(look.port.number);
    return QStringLiteral("COM ") + n.join(QStringLiteral(", "));
}

QString permission_advice(const QString& group) {
    const QString g = group.isEmpty() ? QStringLiteral("dialout") : group;
    return join_group_text(g) + u' ' + join_group_command_text(g);
}

LineSetup line_setup_of(const SerialPort& com) {
    LineSetup s;
    s.number = com.CommPort();
    s.path = com.devicePath();
    s.settings = com.Settings();
    s.handshaking = com.Handshaking();
    s.rts_enable = com.RTSEnable();
    return s;
}

LineCheck check_line(const LineSetup& setup) {
    LineCheck c;
    c.setup = setup;
    const QString path = setup.path;
    // The resolver returns the setup's path for any number, or nothing when the path is empty, so
    // the number only names the port.
    SerialPort com(
        [path](int) { return path.isEmpty() ? std::nullopt : std::optional<QString>(path); });
    Link link(com);
    try {
        if (setup.number > 0)
            com.setCommPort(setup.number);
        com.setSettings(setup.settings);
        com.setHandshaking(setup.handshaking);
        com.setRTSEnable(setup.rts_enable);
        com.setWakeFd(setup.wake_fd);
        // The time-out is clamped to 1..32767 seconds to fit the qint16 field.
        link.rx_timeout = qint16(std::clamp(setup.timeout_s, 1, 32767));
        NoEcho quiet;
        link.query(QString::fromLatin1(kProbe), quiet, false);
    } catch (const PortError& e) {
        // For a bare path with no number, the error is given port 0 before it is worded for the
        // user.
        const PortError named = setup.number > 0 ? e : e.with_port(0);
        c.failure = named.user_message();
        switch (e.failure()) {
        case PortFailure::Busy:
            c.verdict = LineVerdict::Busy;
            c.holders = port_holders(path);
            break;
        case PortFailure::PermissionDenied:
            c.verdict = LineVerdict::NotPermitted;
            break;
        default:
            c.verdict = LineVerdict::Failed;
            break;
        }
    }
    // The last exchange is kept even after a failure, so the traffic log still shows it.
    if (link.traffic.size() > 0)
        c.exchange = link.traffic.at(link.traffic.size() - 1);
    if (!c.failure.isEmpty())
        return c;
    c.reply = link.rx_data.toLatin1();
    // Microseconds are rounded to the nearest millisecond (1499 gives 1, 1500 gives 2), and an
    // unknown wait stays -1.
    c.wait_ms = link.last_wait_us() < 0 ? -1 : (link.last_wait_us() + 500) / 1000;
    if (c.reply.isEmpty()) {
        c.verdict = LineVerdict::Silent;
        return c;
    }
    // The one strict reading of a {CU} reply, as status reads it: a board is what status
    // would show as one.
    c.status = checked_status_reply(link.rx_data);
    c.verdict = c.status ? LineVerdict::Answers : LineVerdict::Garbled;
    return c;
}

QString verdict_word(LineVerdict v) {
    switch (v) {
    case LineVerdict::Answers:
        return QStringLiteral("board");
    case LineVerdict::Garbled:
        return QStringLiteral("other");
    case LineVerdict::Silent:
        return QStringLiteral("silent");
    case LineVerdict::Busy:
        return QStringLiteral("busy");
    case LineVerdict::NotPermitted:
        return QStringLiteral("not-permitted");
    case LineVerdict::Failed:
        return QStringLiteral("error");
    }
    return {};
}

QString verdict_text(const LineCheck& c) {
    const QString at = where(c.setup);
    switch (c.verdict) {
    case LineVerdict::Answers:
        return QStringLiteral("The board answers on %1 in %2 ms: %3")
            .arg(at)
            .arg(c.wait_ms)
            .arg(logged_bytes_text(c.reply));
    case LineVerdict::Garbled:
        // A reply byte-for-byte equal to the probe means the line sent back what it was sent.
        if (c.reply == kProbe)
            return QStringLiteral("%1 only sends back what it was sent (%2): a loopback or a "
                                  "modem, not the board. Check that this is the board's port.")
                .arg(at, QString::fromLatin1(c.reply));
        return QStringLiteral("Something answered on %1 in %2 ms, but not as the board does: "
                              "%3. The line settings (%4) may differ from the board's.")
            .arg(at)
            .arg(c.wait_ms)
            .arg(logged_bytes_text(c.reply), c.setup.settings);
    case LineVerdict::Silent:
        return QStringLiteral("No answer on %1 within %2 s: the board is off, the cable is not "
                              "connected, or this is the wrong port.")
            .arg(at)
            .arg(std::max(c.setup.timeout_s, 1));
    case LineVerdict::Busy:
        if (!c.holders.empty())
            return port_in_use_text(at, holders_text(c.holders));
        return c.failure;
    case LineVerdict::NotPermitted:
    case LineVerdict::Failed:
        return c.failure;
    }
    return {};
}

} // namespace korvan

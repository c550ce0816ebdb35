#include "core/live_ports.h"

#include "core/ini.h"
#include "core/jog_record.h"
#include "core/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <map>
#include <sys/stat.h>

namespace korvan {

namespace {

bool same(const ComPort& a, const ComPort& b) {
    return a.number == b.number && a.path == b.path && a.device == b.device &&
           a.description == b.description && a.manufacturer == b.manufacturer &&
           a.serial_number == b.serial_number;
}

// The name a notice gives a port: its adapter, else its device.
QString known_as(const ComPort& port) {
    const QString name = adapter_name(port);
    return name.isEmpty() ? (port.device.isEmpty() ? port.path : port.device) : name;
}

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When the entry at `path` was made or last set up (udev sets a node's owner and mode
// after the kernel makes it); 0 when it is not there.
qint64 changed_at(const QString& path, bool follow) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if ((follow ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0)
        return 0;
    return nanoseconds(st.st_ctim);
}

} // namespace

PortsAtStart ports_at_start() {
    PortsAtStart out;
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    out.time = nanoseconds(t);
    out.bound = port_bindings(read_ini_file(settings_path()));
    const std::map<int, QString> kept = unsaved_bindings();
    out.bound.insert(kept.begin(), kept.end()); // the file wins where both bind a number
    for (const auto& [number, path] : out.bound)
        if (changed_at(path, true) != 0)
            out.present.insert(number);
    return out;
}

std::vector<PortEvent> port_events(const std::vector<ComPort>& before,
                                   const std::vector<ComPort>& after, int stored) {
    std::map<int, const ComPort*> was, is;
    for (const ComPort& p : before)
        was[p.number] = &p;
    for (const ComPort& p : after)
        is[p.number] = &p;
    std::vector<PortEvent> out;
    // A number that now leads to another device is that device gone and another come,
    // though the number never went away; an adapter's stable name that leads to a new
    // node is still that adapter.
    const auto other_device = [](const ComPort& a, const ComPort& b) {
        return a.path != b.path ||
               (a.device != b.device && !a.path.startsWith(by_id_folder() + u'/'));
    };
    std::map<int, bool> rebound;
    for (const auto& [number, port] : is)
        rebound[number] = was.count(number) && other_device(*was[number], *port);
    for (const auto& [number, port] : was)
        if (!is.count(number) || rebound[number])
            out.push_back({PortEvent::Kind::Unplugged, *port, number == stored});
    for (const auto& [number, port] : is)
        if (!was.count(number) || rebound[number])
            out.push_back(
                {number == stored ? PortEvent::Kind::StoredBack : PortEvent::Kind::Plugged, *port,
                 number == stored});
    return out;
}

QString adapter_name(const ComPort& port) {
    const QString maker = port.manufacturer.trimmed();
    const QString what = port.description.trimmed();
    if (maker.isEmpty() || what.startsWith(maker, Qt::CaseInsensitive))
        return what;
    if (what.isEmpty())
        return maker;
    return maker + u' ' + what;
}

QString notice_text(const PortEvent& e) {
    const QString com = QStringLiteral("COM %1").arg(e.port.number);
    switch (e.kind) {
    case PortEvent::Kind::Plugged: {
        const QString name = adapter_name(e.port);
        if (name.isEmpty())
            return QStringLiteral("Serial device %1 plugged in as %2")
                .arg(e.port.device.isEmpty() ? e.port.path : e.port.device, com);
        const QString serial = e.port.serial_number.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (serial %1)").arg(e.port.serial_number);
        return QStringLiteral("USB serial adapter %1%2 plugged in as %3").arg(name, serial, com);
    }
    case PortEvent::Kind::StoredBack:
        return QStringLiteral("%1 (%2) is back: commands go to it again")
            .arg(com, known_as(e.port));
    case PortEvent::Kind::Unplugged:
        if (e.stored)
            return QStringLiteral("%1 (%2) unplugged: commands fail until it is back")
                .arg(com, known_as(e.port));
        return QStringLiteral("%1 (%2) unplugged").arg(com, known_as(e.port));
    }
    return {};
}

QString port_in_use_text(int port, const QString& device) {
    if (port <= 0)
        return {};
    if (device.isEmpty())
        return QStringLiteral("Commands go to COM %1, which no device is bound to (Setup > "
                              "Comms Port)")
            .arg(port);
    return QStringLiteral("Commands go to COM %1 (%2)").arg(port).arg(device);
}

LivePorts::LivePorts(QObject* parent) : QObject(parent) {
    connect(&watch_, &FolderWatch::changed, this, &LivePorts::refresh);
    // Numbered as the first change will number them, but nothing is written at start:
    // the settings file changes when a port comes, or when a window lists them.
    PortListing first = list_ports(discover_ports(), by_id_folder());
    ports_ = std::move(first.ports);
    com_ports_ = first.com_ports;
    follow_jog_devices(false);
    watch_folders();
}

void LivePorts::follow_jog_devices(bool tell, const QStringList& told) {
    std::set<QString> here;
    for (const JogRecord& r : left_over_jogs()) {
        const JogDeviceNow now = left_over_device(r);
        if (now.state != JogDeviceNow::State::Here)
            continue;
        here.insert(now.path);
        if (tell && !jog_devices_here_.count(now.path) &&
            !told.contains(QFileInfo(now.path).canonicalFilePath()))
            emit jog_device_back(now.path);
    }
    jog_devices_here_ = std::move(here);
}

void LivePorts::watch_folders() {
    QStringList folders = device_folders();
    // A bound path outside them (a socat link, a simulated board's name) comes and goes
    // in its own folder.
    for (const auto& [number, path] : port_bindings(read_ini_file(settings_path()))) {
        Q_UNUSED(number);
        const QString folder = QFileInfo(path).absolutePath();
        if (!folder.isEmpty())
            folders << folder;
    }
    // A device a jog was left running on is followed whatever the bindings say now, and
    // bindings another program writes are seen when it writes them.
    for (const JogRecord& r : left_over_jogs())
        for (const QString& path : {r.device, r.node})
            if (!path.isEmpty())
                folders << QFileInfo(path).absolutePath();
    if (const QString file = settings_path(); !file.isEmpty())
        folders << QFileInfo(file).absolutePath();
    folders.removeDuplicates();
    watch_.set_folders(folders);
}

void LivePorts::tell_changes_since(const PortsAtStart& start) {
    std::map<int, ComPort> before;
    for (const ComPort& p : ports_) {
        // A device never bound has only its age to tell when it came; the file system
        // stamps in clock ticks, so one made in the tick of the start counts as there.
        const bool there = start.bound.count(p.number)
                               ? start.present.count(p.number) > 0
                               : changed_at(p.device, true) <= start.time &&
                                     changed_at(p.path, false) <= start.time;
        if (there)
            before.emplace(p.number, p);
    }
    // Gone since: its number is not listed and its path leads nowhere.
    for (const int number : start.present) {
        const QString& path = start.bound.at(number);
        if (!com_ports_.contains(QString::number(number)) && changed_at(path, true) == 0)
            before.emplace(number, ComPort{number, path, {}, {}, {}, {}});
    }
    std::vector<ComPort> was;
    for (const auto& [number, port] : before)
        was.push_back(port);
    const int stored = stored_port_number(read_ini_file(settings_path()));
    for (const PortEvent& e : port_events(was, ports_, stored))
        emit port_event(e);
}

void LivePorts::refresh() {
    std::vector<ComPort> ports;
    QStringList numbers;
    QString why;
    enum_com_ports(numbers, &ports, discover_ports(), by_id_folder(), &why);
    write_error_ = why;
    const int stored = stored_port_number(read_ini_file(settings_path()));
    const std::vector<PortEvent> events = port_events(ports_, ports, stored);
    const bool differs = ports.size() != ports_.size() ||
                         !std::equal(ports.begin(), ports.end(), ports_.begin(), same);
    ports_ = std::move(ports);
    com_ports_ = numbers;
    watch_folders(); // bindings may have come with the new ports
    QStringList told;
    for (const PortEvent& e : events) {
        if (e.kind != PortEvent::Kind::Unplugged)
            told << QFileInfo(e.port.device).canonicalFilePath();
        emit port_event(e);
    }
    follow_jog_devices(true, told);
    if (differs)
        emit changed();
}

} // namespace korvan

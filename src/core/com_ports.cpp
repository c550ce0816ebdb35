#include "core/com_ports.h"

#include "core/ini.h"
#include "core/settings_file.h"
#include "core/stored_port.h"
#include "link/text_number.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace korvan {

namespace {

constexpr int kMaxPort = 32767; // CommPort is a 16-bit number

PortDiscovery& discovery() {
    static PortDiscovery d;
    return d;
}

QString canonical(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// Device node -> its stable name; where several names lead to one device, the first
// by character code, so the choice does not depend on the order of the folder.
std::map<QString, QString> stable_names(const QString& by_id_dir) {
    std::map<QString, QString> names;
    if (by_id_dir.isEmpty())
        return names;
    QFileInfoList links = QDir(by_id_dir).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(links.begin(), links.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo& link : links) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            names.emplace(target, link.absoluteFilePath());
    }
    return names;
}

} // namespace

bool udev_done_with(const QString& path, const QString& udev_run, const QString& sys) {
    if (!QFileInfo::exists(udev_run + QStringLiteral("/control")))
        return true;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return true;
    const QString dev = QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (!QFileInfo::exists(sys + QStringLiteral("/dev/char/") + dev))
        return true;
    // udev writes this last, after the device's links and permissions.
    return QFileInfo::exists(udev_run + QStringLiteral("/data/c") + dev);
}

std::vector<FoundPort> system_serial_ports() {
    std::vector<FoundPort> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (udev_done_with(info.systemLocation()))
            out.push_back({info.systemLocation(), info.description(), info.manufacturer(),
                           info.serialNumber()});
    return out;
}

void set_port_discovery(PortDiscovery d) {
    discovery() = std::move(d);
}

std::vector<FoundPort> discover_ports() {
    return discovery() ? discovery()() : system_serial_ports();
}

bool stale_binding(const QString& path) {
    return path.startsWith(QStringLiteral("/dev/pts/")) && !QFileInfo::exists(path);
}

int lowest_free_number(const std::map<int, QString>& bindings, int from, int reserved) {
    for (int n = from; n <= kMaxPort; ++n) {
        if (n == reserved)
            continue;
        const auto it = bindings.find(n);
        if (it == bindings.end() || stale_binding(it->second))
            return n;
    }
    return 0;
}

std::map<int, QString> port_bindings(const IniText& ini) {
    std::map<int, QString> out;
    for (const auto& [key, value] : ini.entries(kPortsSection)) {
        bool ok = false;
        const int n = key.toInt(&ok);
        // Only keys the serial port finds again: "07" or " 7" are not port 7 to it.
        if (!ok || n < 1 || n > kMaxPort || key != QString::number(n) || value.isEmpty())
            continue;
        out.emplace(n, path_from_ini(value));
    }
    return out;
}

int stored_port_number(const IniText& ini) {
    const QString port = ini.value(kComPortSection, QStringLiteral("port"));
    if (port.isEmpty())
        return 0;
    const auto n = stored_port_number(port.left(49));
    return n && *n <= kMaxPort ? int(*n) : 0;
}

PortListing number_ports(const std::map<int, QString>& bindings,
                         const std::vector<FoundPort>& found, const QString& by_id_dir,
                         int reserved) {
    PortListing out;
    out.considered = int(found.size() + bindings.size());

    std::map<QString, const FoundPort*> listed; // by device node, first listing wins
    for (const FoundPort& f : found) {
        const QString node = canonical(f.path);
        if (!node.isEmpty())
            listed.emplace(node, &f);
    }
    auto describe = [&](ComPort& port) {
        if (const auto it = listed.find(port.device); it != listed.end()) {
            port.description = it->second->description;
            port.manufacturer = it->second->manufacturer;
            port.serial_number = it->second->serial_number;
        }
    };

    std::set<QString> bound_nodes;
    for (const auto& [number, path] : bindings) {
        const QString node = canonical(path);
        // Bound, but not here now (or udev not done with it yet): the number stays
        // reserved for it.
        if (node.isEmpty() || !udev_done_with(node))
            continue;
        bound_nodes.insert(node);
        ComPort port{number, path, node, {}, {}, {}};
        describe(port);
        out.ports.push_back(port);
    }

    // New devices in the order of their names, so that numbering does not depend on
    // the order in which the system lists them.
    const auto stable = stable_names(by_id_dir);
    std::vector<ComPort> fresh;
    for (const auto& [node, f] : listed) {
        if (bound_nodes.count(node))
            continue;
        const auto s = stable.find(node);
        ComPort port{0, s != stable.end() ? s->second : f->path, node, {}, {}, {}};
        describe(port);
        fresh.push_back(port);
    }
    std::sort(fresh.begin(), fresh.end(),
              [](const ComPort& a, const ComPort& b) { return a.path < b.path; });
    int next = 1;
    for (ComPort& port : fresh) {
        next = lowest_free_number(bindings, next, reserved);
        if (next == 0)
            break;
        port.number = next++;
        out.new_bindings.emplace_back(QString::number(port.number), port.path);
        out.ports.push_back(port);
    }

    for (const ComPort& port : out.ports)
        out.com_ports << QString::number(port.number);
    sort_com_ports(out.com_ports);
    std::sort(out.ports.begin(), out.ports.end(),
              [](const ComPort& a, const ComPort& b) { return a.number < b.number; });
    return out;
}

void sort_com_ports(QStringList& com_ports) {
    if (com_ports.size() < 3)
        return;
    // By number, not by text: COM 10 comes after COM 9.
    std::stable_sort(com_ports.begin() + 1, com_ports.end(),
                     [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
}

PortListing list_ports(const std::vector<FoundPort>& found, const QString& by_id_dir) {
    const IniText ini = read_ini_file(settings_path());
    std::map<int, QString> bindings = port_bindings(ini);
    const std::map<int, QString> kept = unsaved_bindings();
    bindings.insert(kept.begin(), kept.end()); // the file wins where both bind a number
    return number_ports(bindings, found, by_id_dir, stored_port_number(ini));
}

int enum_com_ports(QStringList& com_ports, std::vector<ComPort>* ports,
                   const std::vector<FoundPort>& found, const QString& by_id_dir,
                   QString* write_error) {
    const std::map<int, QString> in_file = port_bindings(read_ini_file(settings_path()));
    const std::map<int, QString> kept = unsaved_bindings();
    PortListing listing = list_ports(found, by_id_dir);

    // Bindings an earlier write could not store go along with the new ones.
    std::vector<std::pair<QString, QString>> to_store;
    for (const auto& [number, path] : kept)
        if (!in_file.count(number))
            to_store.emplace_back(QString::number(number), path_to_ini(path));
    for (const auto& [number, path] : listing.new_bindings)
        to_store.emplace_back(number, path_to_ini(path));
    if (!to_store.empty()) {
        QString why;
        if (write_profile_strings(kPortsSection, to_store, &why)) {
            forget_unsaved_bindings();
        } else {
            for (const auto& [number, path] : listing.new_bindings)
                keep_unsaved_binding(number.toInt(), path);
            if (write_error)
                *write_error = why;
        }
    }

    com_ports = listing.com_ports;
    if (ports)
        *ports = std::move(listing.ports);
    return listing.considered;
}

QString port_entry_text(const QString& number) {
    return QStringLiteral("COM ") + number;
}

QString port_tooltip(const ComPort& port) {
    QStringList lines{port.path};
    if (port.device != port.path && !port.device.isEmpty())
        lines << QStringLiteral("Device: %1").arg(port.device);
    if (!port.description.isEmpty())
        lines << QStringLiteral("Description: %1").arg(port.description);
    if (!port.manufacturer.isEmpty())
        lines << QStringLiteral("Manufacturer: %1").arg(port.manufacturer);
    if (!port.serial_number.isEmpty())
        lines << QStringLiteral("Serial number: %1").arg(port.serial_number);
    return lines.join(u'\n');
}

} // namespace korvan

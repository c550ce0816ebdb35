#include "core/com_ports.h"

#include "core/ini.h"
#include "core/settings_file.h"
#include "core/stored_port.h"
#include "link/text_number.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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

// A small file of sysfs or udev, whole; nothing when it cannot be read.
std::optional<QByteArray> read_small(int dir, const QByteArray& name) {
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

// "KEY=value" lines (a uevent), or udev's record, whose properties are "E:KEY=value".
QByteArray property(const QByteArray& text, const QByteArray& key, const QByteArray& prefix = {}) {
    const QByteArray wanted = prefix + key + '=';
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        if (end - at >= wanted.size() && text.mid(at, wanted.size()) == wanted)
            return text.mid(at + wanted.size(), end - at - wanted.size());
        at = end + 1;
    }
    return {};
}

// udev writes names with '_' for blanks ("FT232R_USB_UART"); the listing shows blanks.
QString spaced(const QByteArray& value) {
    return QString::fromLatin1(value).replace(u'_', u' ');
}

// The names Qt's listing gives to ttys that have no device behind them.
bool serial_without_device(const QByteArray& name) {
    if (name.startsWith("tnt") || name.startsWith("ttyGS")) // null modem, USB gadget
        return true;
    if (!name.startsWith("rfcomm"))
        return false;
    bool ok = false;
    const int n = name.mid(6).toInt(&ok);
    return ok && n >= 0 && n <= 255;
}

// A port of the serial core (a 16550 slot) that has no UART in it reads type 0.
bool empty_uart_slot(int tty_dir, const QByteArray& name, const QByteArray& driver) {
    // "port": the serial core's own device, placed between the UART and its tty from
    // Linux 6.5 on.
    if (driver != "serial8250" && driver != "port")
        return false;
    const auto type = read_small(tty_dir, name + "/type");
    return type && type->trimmed() == "0";
}

// Without sysfs: the device nodes whose names serial drivers give.
std::vector<FoundPort> ports_by_node_name(const QString& dev) {
    static const char* const kNames[] = {"ttyS",   "ttyO",   "ttyUSB", "ttyACM", "ttyGS",  "ttyMI",
                                         "ttymxc", "ttyAMA", "ttyTHS", "rfcomm", "ircomm", "tnt"};
    std::vector<FoundPort> out;
    DIR* d = ::opendir(QFile::encodeName(dev).constData());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!std::any_of(std::begin(kNames), std::end(kNames),
                         [&](const char* n) { return name.startsWith(n); }))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(st.st_mode))
            out.push_back({dev + u'/' + QFile::decodeName(name), {}, {}, {}, false});
    }
    ::closedir(d);
    return out;
}

} // namespace

std::vector<FoundPort> serial_ports(const DeviceTree& tree) {
    DIR* ttys = ::opendir(QFile::encodeName(tree.sys + QStringLiteral("/class/tty")).constData());
    if (!ttys)
        return ports_by_node_name(tree.dev);
    const int tty_dir = ::dirfd(ttys);
    const QByteArray udev_run = QFile::encodeName(tree.udev_run);
    const bool udev_runs = ::access((udev_run + "/control").constData(), F_OK) == 0;
    const int data_dir =
        ::open((udev_run + "/data").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    std::vector<FoundPort> out;
    while (const dirent* e = ::readdir(ttys)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.'))
            continue;
        // The one look every tty costs: a virtual console has no device behind it.
        struct stat st {};
        const bool has_device =
            ::fstatat(tty_dir, (name + "/device").constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!has_device && !serial_without_device(name))
            continue;
        if (has_device) {
            char target[PATH_MAX];
            const ssize_t n =
                ::readlinkat(tty_dir, (name + "/device/driver").constData(), target, sizeof target);
            QByteArray driver = n > 0 ? QByteArray(target, n) : QByteArray();
            driver.remove(0, driver.lastIndexOf('/') + 1);
            if (empty_uart_slot(tty_dir, name, driver))
                continue;
        }
        const QByteArray uevent = read_small(tty_dir, name + "/uevent").value_or(QByteArray());
        const QByteArray node = property(uevent, "DEVNAME");
        if (node.isEmpty())
            continue; // no device node: nothing to open
        const QByteArray major = property(uevent, "MAJOR"), minor = property(uevent, "MINOR");
        std::optional<QByteArray> record;
        if (data_dir >= 0 && !major.isEmpty())
            record = read_small(data_dir, 'c' + major + ':' + minor);

        FoundPort port{tree.dev + u'/' + QFile::decodeName(node), {}, {}, {}, false};
        // Only while udev runs is a device without a record one it has not finished with.
        port.settling = udev_runs && !record;
        // What udev found out about the device behind it (its USB strings), read even
        // from a record that a udev no longer running left.
        if (record && has_device) {
            port.description = spaced(property(*record, "ID_MODEL", "E:"));
            port.manufacturer = spaced(property(*record, "ID_VENDOR", "E:"));
            port.serial_number = QString::fromLatin1(property(*record, "ID_SERIAL_SHORT", "E:"));
        }
        out.push_back(std::move(port));
    }
    if (data_dir >= 0)
        ::close(data_dir);
    ::closedir(ttys);
    // In the order of their names, whatever the order of the folder.
    std::sort(out.begin(), out.end(),
              [](const FoundPort& a, const FoundPort& b) { return a.path < b.path; });
    return out;
}

void set_port_discovery(PortDiscovery d) {
    discovery() = std::move(d);
}

std::vector<FoundPort> discover_ports() {
    return discovery() ? discovery()() : serial_ports();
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
    const QString port = ini.value(kComPortSection, com_port_key::kPort);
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
    std::set<QString> settling;
    for (const FoundPort& f : found) {
        const QString node = canonical(f.path);
        if (node.isEmpty())
            continue;
        if (f.settling)
            settling.insert(node);
        else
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
        // Bound, but not here now (or not set up yet): the number stays reserved for it.
        if (node.isEmpty() || settling.count(node))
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

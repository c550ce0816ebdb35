#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace korvan {

class IniText;

// A serial device as the system lists it.
struct FoundPort {
    QString path; // as listed, e.g. /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serial_number;
    // udev was still setting it up when it was listed: it has no stable name and no
    // description yet, and a number given to it now would be bound to the kernel's passing
    // name. Such a device counts as not here until it is listed again, set up.
    bool settling = false;
};

// A numbered port whose device is present now.
struct ComPort {
    int number = 0;
    QString path;   // the path bound to the number
    QString device; // the device node it leads to now
    QString description;
    QString manufacturer;
    QString serial_number;
};

// What one listing found: `com_ports` holds element 0 empty, then the numbers of the
// present ports, ascending; `ports` the same ports in the same order.
struct PortListing {
    QStringList com_ports{QString()};
    std::vector<ComPort> ports;
    // Bindings for devices seen for the first time, to be stored in [Ports].
    std::vector<std::pair<QString, QString>> new_bindings;
    // Devices looked at: every listed device and every binding, present or not.
    int considered = 0;
};

inline const QString kSerialByIdDir = QStringLiteral("/dev/serial/by-id");

// Where udev keeps what it knows of each device, when it runs here.
inline const QString kUdevRun = QStringLiteral("/run/udev");

// The character devices ("188:0") that udev has finished with, from its records in
// `udev_run`; nothing when udev does not run here.
std::optional<std::set<QString>> udev_records(const QString& udev_run = kUdevRun);

// Whether the device node at `path` is one that udev, by `records` (udev_records()), has
// finished with. A device the kernel tells udev nothing of (no entry under
// `sys`/dev/char: a pseudo-terminal) is never waited for, nor is any without udev.
bool udev_done_with(const QString& path, const std::optional<std::set<QString>>& records,
                    const QString& sys = QStringLiteral("/sys"));

// Qt's listing of the machine's serial devices; those udev was still setting up are
// marked `settling`.
std::vector<FoundPort> system_serial_ports();

// How the program lists devices; tests put their own devices in place of Qt's.
using PortDiscovery = std::function<std::vector<FoundPort>()>;
void set_port_discovery(PortDiscovery discovery); // empty: Qt's listing again
std::vector<FoundPort> discover_ports();

// The port numbers bound in [Ports]: keys that are plain numbers 1..32767 with a
// value, read whole as file names; where a key appears twice the first counts.
std::map<int, QString> port_bindings(const IniText& ini);

// A binding to a pseudo-terminal that is gone holds no number: it never comes back
// as the same device (it is left over from a simulated board that was killed).
bool stale_binding(const QString& path);
// The lowest number from `from` up that no live binding holds and that is not
// `reserved`; 0 when none is left.
int lowest_free_number(const std::map<int, QString>& bindings, int from = 1, int reserved = 0);

// The port number that the stored "port" names, read as start-up reads it; 0 when none.
int stored_port_number(const IniText& ini);

// Numbers the present devices: a bound path that exists now keeps its number, and so
// does a listed device that a binding leads to; every other listed device, under its
// stable name in `by_id_dir` where one leads to it, gets the lowest number not bound
// (a binding to a pseudo-terminal that is gone does not hold its number). The number
// `reserved` (the stored port) is never given to a new device: only the user moves it.
PortListing number_ports(const std::map<int, QString>& bindings,
                         const std::vector<FoundPort>& found,
                         const QString& by_id_dir = kSerialByIdDir, int reserved = 0);

// Orders elements 1.. of a port-number array by their numbers; element 0 stays.
void sort_com_ports(QStringList& com_ports);

// Lists and numbers the ports against the settings file (and the bindings kept for this
// run) without storing anything.
PortListing list_ports(const std::vector<FoundPort>& found,
                       const QString& by_id_dir = kSerialByIdDir);

// Lists and numbers the ports against the settings file and stores new bindings at
// once (one atomic write); the stored port's number stays with its device. A binding the file
// cannot take is kept for this run, and `write_error` says why. Returns the number of devices
// considered.
int enum_com_ports(QStringList& com_ports, std::vector<ComPort>* ports,
                   const std::vector<FoundPort>& found, const QString& by_id_dir = kSerialByIdDir,
                   QString* write_error = nullptr);

// "COM 3"
QString port_entry_text(const QString& number);

// The device path and what is known of the device, one item a line.
QString port_tooltip(const ComPort& port);

} // namespace korvan

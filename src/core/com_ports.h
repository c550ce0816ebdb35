#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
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

// Where the kernel and udev tell what devices there are; tests lay out trees of their own.
struct DeviceTree {
    QString sys = QStringLiteral("/sys");
    QString udev_run = QStringLiteral("/run/udev"); // udev's records, when it runs here
    QString dev = QStringLiteral("/dev");
};

// The serial devices of the machine, with the names, descriptions, manufacturers and serial
// numbers Qt's listing (QSerialPortInfo, through udev's library) gives them: the ttys with a
// device behind them (a virtual console has none) and Bluetooth, gadget and null-modem ttys,
// but no 16550 slot without a UART. Each port is read once, from sysfs and udev's record of
// it, and never opened; every other tty costs one look. Those udev is still setting up are
// marked `settling`. Without sysfs, the device nodes whose names serial drivers give.
std::vector<FoundPort> serial_ports(const DeviceTree& tree = {});

// How the program lists devices; tests put their own devices in place of Qt's.
using PortDiscovery = std::function<std::vector<FoundPort>()>;
void set_port_discovery(PortDiscovery discovery); // empty: serial_ports() again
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

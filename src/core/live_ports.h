#pragma once

#include "core/com_ports.h"
#include "core/port_watch.h"

#include <QObject>
#include <QStringList>
#include <map>
#include <set>
#include <vector>

namespace korvan {

// A port that came or went between two listings.
struct PortEvent {
    enum class Kind {
        Plugged,    // a number that was not present before
        StoredBack, // the stored port's device came back
        Unplugged,  // a number that was present before
    };
    Kind kind;
    ComPort port;
    bool stored = false; // the port is the stored one
};

// What a port list started after the program has started compares with, taken at start
// without listing anything: the time (as the file system stamps entries), the bound ports
// (number -> path), and which of them were there.
struct PortsAtStart {
    qint64 time = 0;
    std::map<int, QString> bound;
    std::set<int> present;
};
// Reads the settings file and looks at each bound path; opens no device folder.
PortsAtStart ports_at_start();

// What the ports that came and went between two listings (each ordered by number)
// were; `stored` is the stored port's number (0: none).
std::vector<PortEvent> port_events(const std::vector<ComPort>& before,
                                   const std::vector<ComPort>& after, int stored);

// "FTDI FT232R USB UART": manufacturer and description, the manufacturer once; empty
// when the system knows neither.
QString adapter_name(const ComPort& port);

// The sentence the main window and `korvan-cli ports --watch` show for an event.
QString notice_text(const PortEvent& event);

// The sentence the main window shows for the port its commands go to, with the device bound
// to it (empty: none is); empty for no port.
QString port_in_use_text(int port, const QString& device);

// The numbered ports, kept up to date as adapters come and go: listed once at start,
// then again at each notice of the device folders (and of the folders that bound
// paths live in, so a socat link or a simulated board counts too). Listing never
// opens a device: nothing reaches a device that has just been plugged in.
class LivePorts : public QObject {
    Q_OBJECT
  public:
    explicit LivePorts(QObject* parent = nullptr);

    const std::vector<ComPort>& ports() const { return ports_; }
    // Element 0 empty, then the numbers present, ascending.
    const QStringList& com_ports() const { return com_ports_; }
    // Why the latest new numbers could not be stored; empty when they were.
    const QString& write_error() const { return write_error_; }
    bool watching() const { return watch_.active(); }

    // Lists again now; tells what changed.
    void refresh();

    // Tells what a list started at `start` would have told since: bound ports that were
    // not there then and are now as come, those that were and are gone as unplugged, and
    // devices never bound whose node or name was made after it as come.
    void tell_changes_since(const PortsAtStart& start);

  signals:
    // The list differs from the one before (numbers, devices or what is known of them).
    void changed();
    void port_event(const korvan::PortEvent& event);
    // The device a jog was left running on (its stop did not arrive) is there again,
    // whatever happened to the bindings meanwhile: `path` is where it is now.
    void jog_device_back(const QString& path);

  private:
    void watch_folders();
    // The left-over jogs' devices present now, by path; those that came back are told.
    // Devices a port event told of already (`told`, canonical paths) are not told again.
    void follow_jog_devices(bool tell, const QStringList& told = {});

    FolderWatch watch_;
    std::vector<ComPort> ports_;
    QStringList com_ports_{QString()};
    QString write_error_;
    std::set<QString> jog_devices_here_;
};

} // namespace korvan

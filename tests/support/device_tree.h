#pragma once

#include "core/com_ports.h"

#include <QString>
#include <QStringList>

namespace korvan::test {

// A sysfs and udev tree under `root`, laid out as the kernel and udev lay them out, for
// the serial port listing: root/sys, root/run/udev, root/dev.
class DeviceTreeLayout {
  public:
    explicit DeviceTreeLayout(const QString& root);

    DeviceTree tree() const;
    const QString& root() const { return root_; }

    // A tty with no device behind it (a virtual console, rfcomm): sys/devices/virtual/tty.
    void virtual_tty(const QString& name, int major, int minor);
    // A tty whose device, at `device` under sys/devices, is bound to `driver` (none: "").
    // `uart_type` is the serial core's port type (-1: not a serial core port).
    void device_tty(const QString& name, int major, int minor, const QString& device,
                    const QString& driver, int uart_type = -1);
    // udev's record of the character device: "E:KEY=value" lines and the rest.
    void udev_record(int major, int minor, const QStringList& lines);
    // udev runs here (its control socket exists).
    void udev_runs();

    // What a PC has: tty0..tty63, console, tty, ptmx, ttyS0..ttyS31 of which only ttyS0
    // has a UART (on PNP, as firmware describes it), and one FTDI adapter at ttyUSB0 with
    // udev's record of it: 100 ttys, two serial ports.
    void pc_with_adapter();

    // The FTDI adapter the rig's guest has (QEMU's usb-serial), as ttyUSB`n`.
    void ftdi_adapter(int n, const QString& serial, const QString& usb_port);

    // A file of the tree, at `path` under the root.
    void write(const QString& path, const QByteArray& bytes) const;

  private:
    void link(const QString& path, const QString& target) const;

    QString root_;
};

} // namespace korvan::test

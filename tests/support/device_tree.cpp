/*
 * Builds a fake sysfs and udev tree of plain files and relative symlinks under a temporary root,
 * and hands its three roots to the serial port listing through tree(). write() and link() create
 * any missing parent folders as they go. virtual_tty() and device_tty() lay down a tty's uevent,
 * dev and subsystem entries and its sys/class/tty link. udev_record() and udev_runs() add udev's
 * side, and ftdi_adapter() and pc_with_adapter() combine all of these into whole machines. Calls
 * may come in any order, because each path is made as it is written.
 */
#include "support/device_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace korvan::test {

// Made up front so that the three roots tree() returns exist even before any device is added.
DeviceTreeLayout::DeviceTreeLayout(const QString& root) : root_(root) {
    QDir().mkpath(root_ + QStringLiteral("/sys/class/tty"));
    QDir().mkpath(root_ + QStringLiteral("/run/udev/data"));
    QDir().mkpath(root_ + QStringLiteral("/dev"));
}

// For a root of /tmp/x this gives /tmp/x/sys, /tmp/x/run/udev and /tmp/x/dev.
DeviceTree DeviceTreeLayout::tree() const {
    return {root_ + QStringLiteral("/sys"), root_ + QStringLiteral("/run/udev"),
            root_ + QStringLiteral("/dev")};
}

// Opening WriteOnly replaces any earlier contents. A failed open is ignored, so the file stays
// absent or as it was.
void DeviceTreeLayout::write(const QString& path, const QByteArray& bytes) const {
    const QString full = root_ + u'/' + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Relative, as sysfs has them, so that the tree works wherever it is mounted.
void DeviceTreeLayout::link(const QString& path, const QString& target) const {
    const QString full = root_ + u'/' + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    // QFile::link does not replace an existing entry, so the old one is removed first and linking
    // the same path again points it at the new target.
    QFile::remove(full);
    // For path sys/class/tty/tty0 and target sys/devices/virtual/tty/tty0, the link sits in
    // root/sys/class/tty and stores ../../devices/virtual/tty/tty0.
    QFile::link(QFileInfo(full).absoluteDir().relativeFilePath(root_ + u'/' + target), full);
}

namespace {
// For ("ttyUSB0", 188, 0) this gives "MAJOR=188\nMINOR=0\nDEVNAME=ttyUSB0\n".
QByteArray tty_uevent(const QString& name, int major, int minor) {
    return QStringLiteral("MAJOR=%1\nMINOR=%2\nDEVNAME=%3\n")
        .arg(major)
        .arg(minor)
        .arg(name)
        .toLatin1();
}
} // namespace

void DeviceTreeLayout::virtual_tty(const QString& name, int major, int minor) {
    const QString dir = QStringLiteral("sys/devices/virtual/tty/") + name;
    write(dir + QStringLiteral("/uevent"), tty_uevent(name, major, minor));
    write(dir + QStringLiteral("/dev"), QStringLiteral("%1:%2\n").arg(major).arg(minor).toLatin1());
    link(dir + QStringLiteral("/subsystem"), QStringLiteral("sys/class/tty"));
    // The class entry points back at the device folder, as every tty's entry under sys/class/tty
    // does here.
    link(QStringLiteral("sys/class/tty/") + name, dir);
}

void DeviceTreeLayout::device_tty(const QString& name, int major, int minor, const QString& device,
                                  const QString& driver, int uart_type) {
    const QString parent = QStringLiteral("sys/devices/") + device;
    const QString dir = parent + QStringLiteral("/tty/") + name;
    // With no driver, the parent's uevent is written empty rather than left absent.
    write(parent + QStringLiteral("/uevent"),
          driver.isEmpty() ? QByteArray() : "DRIVER=" + driver.toLatin1() + '\n');
    // The bus folder is made so that the driver link resolves to a real directory.
    if (!driver.isEmpty()) {
        const QString bound = QStringLiteral("sys/bus/drv/drivers/") + driver;
        QDir().mkpath(root_ + u'/' + bound);
        // Many ttys can share one parent (the 31 ports on platform/serial8250), so the driver link
        // is made only by the first and left alone afterwards.
        if (!QFileInfo(root_ + u'/' + parent + QStringLiteral("/driver")).isSymLink())
            link(parent + QStringLiteral("/driver"), bound);
    }
    write(dir + QStringLiteral("/uevent"), tty_uevent(name, major, minor));
    write(dir + QStringLiteral("/dev"), QStringLiteral("%1:%2\n").arg(major).arg(minor).toLatin1());
    // A negative uart_type writes no type file at all.
    if (uart_type >= 0)
        write(dir + QStringLiteral("/type"), QByteArray::number(uart_type) + '\n');
    // The tty reaches its driver through this link and then the parent's driver link.
    link(dir + QStringLiteral("/device"), parent);
    link(dir + QStringLiteral("/subsystem"), QStringLiteral("sys/class/tty"));
    link(QStringLiteral("sys/class/tty/") + name, dir);
}

// The record's file is named by the device numbers, e.g. c188:0. Its lines are joined and end with
// a newline.
void DeviceTreeLayout::udev_record(int major, int minor, const QStringList& lines) {
    write(QStringLiteral("run/udev/data/c%1:%2").arg(major).arg(minor),
          (lines.join(u'\n') + u'\n').toLatin1());
}

void DeviceTreeLayout::udev_runs() {
    // An empty file is enough: only its presence is wanted.
    write(QStringLiteral("run/udev/control"), {});
}

// n gives both the tty name ttyUSBn and its minor number. serial shows up in the sysfs serial file
// and in the udev names.
void DeviceTreeLayout::ftdi_adapter(int n, const QString& serial, const QString& usb_port) {
    const QString name = QStringLiteral("ttyUSB%1").arg(n);
    // The USB device, its interface, the serial port the driver made on it, its tty.
    const QString usb = QStringLiteral("pci0000:00/0000:00:04.0/usb1/") + usb_port;
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/uevent"),
          "DEVTYPE=usb_device\nDRIVER=usb\n");
    // The strings the adapter gives, as the kernel shows them.
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/product"), "QEMU USB SERIAL\n");
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/manufacturer"), "QEMU\n");
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/serial"),
          serial.toLatin1() + '\n');
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/idVendor"), "0403\n");
    write(QStringLiteral("sys/devices/") + usb + QStringLiteral("/idProduct"), "6001\n");
    // With usb_port "1-1" the tty's parent is .../usb1/1-1/1-1:1.0/ttyUSB0, the interface folder
    // nested in the USB device folder. No uart type is passed, so no type file is written.
    device_tty(name, 188, n, usb + u'/' + usb_port + QStringLiteral(":1.0/") + name,
               QStringLiteral("ftdi_sio"));
    udev_record(
        188, n,
        {QStringLiteral("S:serial/by-id/usb-QEMU_QEMU_USB_SERIAL_%1-if00-port0").arg(serial),
         QStringLiteral("E:ID_BUS=usb"), QStringLiteral("E:ID_MODEL=QEMU_USB_SERIAL"),
         QStringLiteral("E:ID_MODEL_ENC=QEMU\\x20USB\\x20SERIAL"),
         QStringLiteral("E:ID_MODEL_ID=6001"),
         QStringLiteral("E:ID_SERIAL=QEMU_QEMU_USB_SERIAL_%1").arg(serial),
         QStringLiteral("E:ID_SERIAL_SHORT=%1").arg(serial), QStringLiteral("E:ID_VENDOR=QEMU"),
         QStringLiteral("E:ID_VENDOR_ENC=QEMU"), QStringLiteral("E:ID_VENDOR_ID=0403"),
         QStringLiteral("E:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC"),
         QStringLiteral("E:ID_VENDOR_FROM_DATABASE=Future Technology Devices "
                        "International, Ltd"),
         QStringLiteral("E:ID_USB_DRIVER=ftdi_sio"), QStringLiteral("G:systemd"),
         QStringLiteral("V:1")});
}

// 64 + 3 virtual ttys, 32 ttyS and one ttyUSB make the 100 ttys.
void DeviceTreeLayout::pc_with_adapter() {
    for (int i = 0; i < 64; ++i)
        virtual_tty(QStringLiteral("tty%1").arg(i), 4, i);
    virtual_tty(QStringLiteral("console"), 5, 1);
    virtual_tty(QStringLiteral("tty"), 5, 0);
    virtual_tty(QStringLiteral("ptmx"), 5, 2);
    device_tty(QStringLiteral("ttyS0"), 4, 64, QStringLiteral("pnp0/00:04"),
               QStringLiteral("serial"), 4);
    // The rest share one platform parent and carry type 0, unlike ttyS0's 4.
    for (int i = 1; i < 32; ++i)
        device_tty(QStringLiteral("ttyS%1").arg(i), 4, 64 + i,
                   QStringLiteral("platform/serial8250"), QStringLiteral("serial8250"), 0);
    ftdi_adapter(0, QStringLiteral("KORVAN1"), QStringLiteral("1-1"));
    // Keyed by ttyS0's own numbers 4:64, so it pairs with the device written above.
    udev_record(4, 64, {QStringLiteral("E:ID_PATH=pnp-00:04"), QStringLiteral("V:1")});
    udev_runs();
}

} // namespace korvan::test

// The machine's serial ports, read from sysfs and udev's records laid out as the kernel
// and udev lay them out: which ttys are ports, how they are named and described, which are
// not set up yet; and, through a mount namespace, that Qt's own listing says the same of
// the same devices.
#include "core/com_ports.h"
#include "support/device_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace korvan;
using korvan::test::DeviceTreeLayout;

using Layout = std::function<void(DeviceTreeLayout&)>;
Q_DECLARE_METATYPE(Layout)

namespace {

// "PATH|DESCRIPTION|MANUFACTURER|SERIAL", and " (settling)" where udev is not done with it.
QStringList lines(const std::vector<FoundPort>& ports, const QString& root) {
    QStringList out;
    for (const FoundPort& p : ports) {
        QString path = p.path;
        path.replace(root, QString());
        out << QStringList{path, p.description, p.manufacturer, p.serial_number}.join(u'|') +
                   (p.settling ? QStringLiteral(" (settling)") : QString());
    }
    return out;
}

const QString kAdapter = QStringLiteral("/dev/ttyUSB0|QEMU USB SERIAL|QEMU|KORVAN1");

// A 16550 as firmware describes it (PNP), and the serial8250 driver's other 31 slots.
void uarts(DeviceTreeLayout& t) {
    t.device_tty("ttyS0", 4, 64, "pnp0/00:04", "serial", 4);
    t.device_tty("ttyS1", 4, 65, "pnp0/00:05", "serial", 4);
    for (int i = 2; i < 32; ++i)
        t.device_tty(QStringLiteral("ttyS%1").arg(i), 4, 64 + i, "platform/serial8250",
                     "serial8250", 0);
}

// Everything the two listings should agree on: UARTs, adapters, a modem whose interface
// has no driver bound, Bluetooth, a USB gadget, a null modem, and ttys that are none; with
// udev's records of them all but one adapter's, or with none.
void mixed(DeviceTreeLayout& t, bool udev) {
    t.pc_with_adapter();
    t.ftdi_adapter(1, "KORVAN2", "1-2");
    t.device_tty("ttyS4", 4, 68, "pnp0/00:06", "serial", 4); // a PCI card's port
    t.write("sys/devices/pnp0/00:06/vendor", "0x1415\n");    // numbers, no strings
    t.device_tty("ttyACM0", 166, 0, "pci0000:00/0000:00:04.0/usb1/1-3/1-3:1.0", "");
    const char* no_device[] = {"rfcomm0", "rfcomm255", "rfcomm256", "rfcommx", "ttyGS0", "tnt0"};
    for (int i = 0; i < 6; ++i)
        t.virtual_tty(no_device[i], 216, i);
    if (!udev) {
        QDir(t.root() + "/run/udev").removeRecursively();
        return;
    }
    t.udev_record(166, 0,
                  {"E:ID_MODEL=Modem_v2", "E:ID_VENDOR=Some_Maker", "E:ID_SERIAL_SHORT=0042"});
    t.udev_record(4, 68, {"E:ID_PATH=pnp-00:06"});
    for (int i = 0; i < 6; ++i)
        t.udev_record(216, i, {"G:systemd"});
    for (int i = 0; i < 64; ++i)
        t.udev_record(4, i, {"G:systemd"});
    QFile::remove(t.root() + "/run/udev/data/c188:1"); // one udev is still setting up
}

} // namespace

class TestSerialListing : public QObject {
    Q_OBJECT

  private slots:
    void listing_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("a PC: 100 ttys, a UART and an adapter")
            << Layout([](DeviceTreeLayout& t) { t.pc_with_adapter(); })
            << QStringList{"/dev/ttyS0|||", kAdapter};
        QTest::newRow("no udev here: nothing described, nothing settling")
            << Layout([](DeviceTreeLayout& t) {
                   uarts(t);
                   t.ftdi_adapter(0, "KORVAN1", "1-1");
                   QFile::remove(t.root() + "/run/udev/data/c188:0");
               })
            << QStringList{"/dev/ttyS0|||", "/dev/ttyS1|||", "/dev/ttyUSB0|||"};
        QTest::newRow("udev started, nothing set up yet: everything settling")
            << Layout([](DeviceTreeLayout& t) {
                   t.ftdi_adapter(0, "KORVAN1", "1-1");
                   QFile::remove(t.root() + "/run/udev/data/c188:0");
                   t.udev_runs();
               })
            << QStringList{"/dev/ttyUSB0||| (settling)"};
        QTest::newRow("udev not done with an adapter: settling, another's record aside")
            << Layout([](DeviceTreeLayout& t) {
                   t.ftdi_adapter(0, "KORVAN1", "1-1");
                   t.ftdi_adapter(1, "KORVAN2", "1-2");
                   QFile::rename(t.root() + "/run/udev/data/c188:1",
                                 t.root() + "/run/udev/data/c188:7");
                   t.udev_runs();
               })
            << QStringList{kAdapter, "/dev/ttyUSB1||| (settling)"};
        QTest::newRow("udev's record left behind by a udev that no longer runs")
            << Layout([](DeviceTreeLayout& t) { t.ftdi_adapter(0, "KORVAN1", "1-1"); })
            << QStringList{kAdapter};
        QTest::newRow("ttys with no device: only Bluetooth, gadget and null modem")
            << Layout([](DeviceTreeLayout& t) {
                   int minor = 0;
                   for (const char* name : {"tty0", "console", "ptmx", "rfcomm0", "rfcomm255",
                                            "rfcomm256", "rfcommx", "ttyGS0", "tnt0"})
                       t.virtual_tty(name, 216, minor++);
               })
            << QStringList{"/dev/rfcomm0|||", "/dev/rfcomm255|||", "/dev/tnt0|||",
                           "/dev/ttyGS0|||"};
        QTest::newRow("a modem no driver has taken") << Layout([](DeviceTreeLayout& t) {
            t.device_tty("ttyACM0", 166, 0, "pci0000:00/usb1/1-3/1-3:1.0", "");
            t.udev_record(166, 0,
                          {"E:ID_MODEL=Modem_v2", "E:ID_VENDOR=Some_Maker",
                           "E:ID_SERIAL_SHORT=0042", "E:ID_MODEL_X=no"});
        }) << QStringList{"/dev/ttyACM0|Modem v2|Some Maker|0042"};
        // From Linux 6.5 the serial core's port device stands between a UART and its tty;
        // a slot with no UART still reads type 0.
        QTest::newRow("16550 slots behind the serial core's port device")
            << Layout([](DeviceTreeLayout& t) {
                   t.device_tty("ttyS0", 4, 64, "pnp0/00:00/00:00:0/00:00:0.0", "port", 4);
                   for (int i = 1; i < 4; ++i)
                       t.device_tty(QStringLiteral("ttyS%1").arg(i), 4, 64 + i,
                                    QStringLiteral("platform/serial8250/serial8250:0/"
                                                   "serial8250:0.%1")
                                        .arg(i),
                                    "port", 0);
               })
            << QStringList{"/dev/ttyS0|||"};
        QTest::newRow("a tty without a device node") << Layout([](DeviceTreeLayout& t) {
            t.device_tty("ttyUSB3", 188, 3, "usb9/9-1/9-1:1.0/ttyUSB3", "ftdi_sio");
            t.write("sys/devices/usb9/9-1/9-1:1.0/ttyUSB3/tty/ttyUSB3/uevent",
                    "MAJOR=188\nMINOR=3\n");
        }) << QStringList{};
        QTest::newRow("no ttys at all") << Layout([](DeviceTreeLayout&) {}) << QStringList{};
    }
    void listing() {
        QFETCH(Layout, layout);
        QFETCH(QStringList, listed);
        QTemporaryDir root;
        DeviceTreeLayout tree(root.path());
        layout(tree);
        QCOMPARE(lines(serial_ports(tree.tree()), root.path()), listed);
    }

    // Without sysfs, the character devices whose names serial drivers give.
    void without_sysfs_the_device_names() {
        QTemporaryDir root;
        const QString dev = root.filePath("dev");
        QDir().mkpath(dev);
        for (const char* name : {"ttyS0", "ttyUSB0", "ttyACM1", "rfcomm0", "tty0", "null"})
            if (::mknod(QFile::encodeName(dev + u'/' + name).constData(), S_IFCHR | 0600,
                        makedev(1, 3)) != 0)
                QSKIP("cannot make device nodes here (mknod needs privilege)");
        QFile plain(dev + "/ttyS9"); // not a device
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(dev + "/ttyS0", dev + "/ttyS8")); // a name leading to one
        std::vector<FoundPort> found =
            serial_ports({root.filePath("no-sys"), root.filePath("run/udev"), dev});
        QStringList names;
        for (const FoundPort& p : found)
            names << p.path.section(u'/', -1);
        names.sort();
        QCOMPARE(names, (QStringList{"rfcomm0", "ttyACM1", "ttyS0", "ttyUSB0"}));
    }

    // The same tree seen by Qt's listing (through udev's library) and by ours, in a mount
    // namespace where it is the machine's /sys and /run/udev.
    void same_as_qt_over_the_same_devices_data() {
        QTest::addColumn<bool>("udev");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("settling");
        const QStringList no_device{"/dev/rfcomm0|||", "/dev/rfcomm255|||", "/dev/tnt0|||"};
        QTest::newRow("udev's records, one adapter not set up yet")
            << true
            << no_device + QStringList{"/dev/ttyACM0|Modem v2|Some Maker|0042",
                                       "/dev/ttyGS0|||",
                                       "/dev/ttyS0|||",
                                       "/dev/ttyS4|||",
                                       kAdapter,
                                       "/dev/ttyUSB1|||"}
            << QStringList{"/dev/ttyUSB1"};
        QTest::newRow("udev never ran here")
            << false
            << no_device + QStringList{"/dev/ttyACM0|||", "/dev/ttyGS0|||",  "/dev/ttyS0|||",
                                       "/dev/ttyS4|||",   "/dev/ttyUSB0|||", "/dev/ttyUSB1|||"}
            << QStringList{};
    }
    void same_as_qt_over_the_same_devices() {
        QFETCH(bool, udev);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, settling);
        QTemporaryDir root;
        DeviceTreeLayout tree(root.path());
        mixed(tree, udev);
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + "/serial_listing_probe",
                    {root.path()});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
        if (probe.exitCode() == 77)
            QSKIP(qPrintable("no mount namespace for Qt's listing: " + out.trimmed()));
        QCOMPARE(probe.exitCode(), 0);
        std::map<QString, QStringList> said;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            said[line.section(u'|', 0, 0)] << line.section(u'|', 1);
        QCOMPARE(said["qt"], listed);
        QCOMPARE(said["ours"], listed);
        QCOMPARE(said["settling"], settling);
    }
};

QTEST_GUILESS_MAIN(TestSerialListing)
#include "test_serial_listing.moc"

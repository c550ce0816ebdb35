// Port numbers against a temporary settings file and real pseudo-terminals: which
// numbers the list shows, what [Ports] holds afterwards, and that each number opens
// the device the list says.
#include "core/com_ports.h"
#include "core/live_ports.h"
#include "core/port_watch.h"
#include "core/settings_file.h"
#include "link/link.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::vector<korvan::ComPort>)

using namespace korvan;
using korvan::test::Pty;
using korvan::test::TempConfig;

class TestPortNumbering : public QObject {
    Q_OBJECT

    // Devices A, B, C, D.
    std::vector<std::unique_ptr<Pty>> ptys;
    std::unique_ptr<QTemporaryDir> scratch;

    QString pty(QChar letter) const { return ptys[size_t(letter.unicode() - 'A')]->path(); }
    QString by_id_dir() const { return scratch->path() + "/by-id"; }

    // pty:A the device itself, id:A its stable name, link:A a link of ours to it,
    // path:P the path P as it is, gone:X a path where nothing is.
    QString path(const QString& token) const {
        const QString kind = token.section(u':', 0, 0), what = token.section(u':', 1);
        if (kind == "pty")
            return pty(what[0]);
        if (kind == "id")
            return by_id_dir() + "/usb-Korvan_" + what + "-if00-port0";
        if (kind == "link")
            return scratch->path() + "/link-" + what;
        if (kind == "path")
            return what;
        return scratch->path() + "/gone-" + what;
    }
    // "3=id:A" -> "3=/…/usb-Korvan_A-if00-port0"
    QByteArray lines(const QStringList& bindings) const {
        QByteArray out;
        for (const QString& b : bindings) {
            const QString value = b.section(u'=', 1);
            out += (b.section(u'=', 0, 0) + u'=' + (value.isEmpty() ? value : path(value)))
                       .toLatin1() +
                   "\n";
        }
        return out;
    }

  private slots:
    void initTestCase() {
        for (int i = 0; i < 4; ++i)
            ptys.push_back(std::make_unique<Pty>());
    }

    void init() {
        scratch = std::make_unique<QTemporaryDir>();
        QDir().mkpath(by_id_dir());
    }

    void numbering_data() {
        QTest::addColumn<QStringList>("bound");   // [Ports] before
        QTest::addColumn<QString>("found");       // devices Qt lists, in its order
        QTest::addColumn<QString>("stable");      // devices with a stable name
        QTest::addColumn<QString>("links");       // devices our own links lead to
        QTest::addColumn<QStringList>("numbers"); // com_ports after element 0
        QTest::addColumn<QStringList>("after");   // [Ports] after
        QTest::addColumn<int>("considered");
        using L = QStringList;
        QTest::newRow("new device under its stable name") << L{} << "A"
                                                          << "A"
                                                          << "" << L{"1"} << L{"1=id:A"} << 1;
        QTest::newRow("new device without a stable name") << L{} << "B"
                                                          << ""
                                                          << "" << L{"1"} << L{"1=pty:B"} << 1;
        QTest::newRow("new devices numbered in name order")
            << L{} << "BA"
            << "AB"
            << "" << L{"1", "2"} << L{"1=id:A", "2=id:B"} << 2;
        QTest::newRow("known device keeps its number") << L{"2=id:A"} << "A"
                                                       << "A"
                                                       << "" << L{"2"} << L{"2=id:A"} << 2;
        QTest::newRow("known under its node name") << L{"3=pty:A"} << "A"
                                                   << "A"
                                                   << "" << L{"3"} << L{"3=pty:A"} << 2;
        QTest::newRow("device gone keeps its number") << L{"1=id:A"} << "B"
                                                      << "B"
                                                      << "" << L{"2"} << L{"1=id:A", "2=id:B"} << 2;
        QTest::newRow("device back under its number")
            << L{"1=id:A", "2=id:B"} << "BA"
            << "AB"
            << "" << L{"1", "2"} << L{"1=id:A", "2=id:B"} << 4;
        QTest::newRow("bound link to a pty") << L{"4=link:C"} << ""
                                             << ""
                                             << "C" << L{"4"} << L{"4=link:C"} << 1;
        QTest::newRow("bound link to a device Qt lists") << L{"4=link:C"} << "C"
                                                         << ""
                                                         << "C" << L{"4"} << L{"4=link:C"} << 2;
        QTest::newRow("vanished pty holds no number")
            << L{"1=path:/dev/pts/999999", "2=pty:B"} << "A"
            << "A"
            << "" << L{"1", "2"} << L{"1=id:A", "2=pty:B"} << 3;
        QTest::newRow("link whose pty is gone") << L{"4=link:C"} << ""
                                                << ""
                                                << "" << L{} << L{"4=link:C"} << 1;
        QTest::newRow("gap filled first")
            << L{"1=pty:A", "3=pty:C"} << "ABC"
            << "B"
            << "" << L{"1", "2", "3"} << L{"1=pty:A", "3=pty:C", "2=id:B"} << 5;
        QTest::newRow("ten and above in number order")
            << L{"10=pty:A", "9=pty:B", "2=pty:C"} << ""
            << ""
            << "" << L{"2", "9", "10"} << L{"10=pty:A", "9=pty:B", "2=pty:C"} << 3;
        const L nine{"1=gone:1", "2=gone:2", "3=gone:3", "4=gone:4", "5=gone:5",
                     "6=gone:6", "7=gone:7", "8=gone:8", "9=pty:A"};
        QTest::newRow("new device after nine") << nine << "B"
                                               << "B"
                                               << "" << L{"9", "10"} << (nine + L{"10=id:B"}) << 10;
        const L junk{"x=pty:A", "0=pty:B", "07=pty:C", "40000=pty:D", "5="};
        QTest::newRow("keys that are no port number") << junk << "A"
                                                      << ""
                                                      << "" << L{"1"} << (junk + L{"1=pty:A"}) << 1;
        QTest::newRow("first of two bindings of a number")
            << L{"1=pty:A", "1=pty:B"} << ""
            << ""
            << "" << L{"1"} << L{"1=pty:A", "1=pty:B"} << 1;
    }
    void numbering() {
        QFETCH(QStringList, bound);
        QFETCH(QString, found);
        QFETCH(QString, stable);
        QFETCH(QString, links);
        QFETCH(QStringList, numbers);
        QFETCH(QStringList, after);
        QFETCH(int, considered);

        TempConfig config;
        for (const QChar d : stable)
            QVERIFY(QFile::link(pty(d), path(QStringLiteral("id:") + d)));
        for (const QChar d : links)
            QVERIFY(QFile::link(pty(d), path(QStringLiteral("link:") + d)));
        if (!bound.isEmpty())
            config.write("korvan.ini", "[Ports]\n" + lines(bound));
        std::vector<FoundPort> listed;
        for (const QChar d : found)
            listed.push_back({pty(d), QStringLiteral("adapter ") + d, {}, {}});

        QStringList com_ports;
        std::vector<ComPort> ports;
        QString why;
        QCOMPARE(enum_com_ports(com_ports, &ports, listed, by_id_dir(), &why), considered);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        QCOMPARE(com_ports, QStringList{QString()} + numbers);
        QCOMPARE(config.read("korvan.ini"),
                 after.isEmpty() ? QByteArray() : "[Ports]\n" + lines(after));
        // Each number opens the device the list shows for it.
        QCOMPARE(int(ports.size()), int(numbers.size()));
        for (const ComPort& p : ports) {
            const auto device = bound_device(p.number);
            QVERIFY(device);
            QCOMPARE(QFileInfo(*device).canonicalFilePath(), p.device);
        }
    }

    void tooltip_names_the_device() {
        QVERIFY(QFile::link(pty('A'), path("id:A")));
        const PortListing listing = number_ports(
            {}, {{pty('A'), "FT232R USB UART", "FTDI", "A50285BI"}, {pty('B'), {}, {}, {}}},
            by_id_dir());
        QCOMPARE(int(listing.ports.size()), 2);
        const bool a_first = listing.ports[0].device == pty('A');
        QCOMPARE(port_tooltip(listing.ports[a_first ? 0 : 1]),
                 path("id:A") + "\nDevice: " + pty('A') +
                     "\nDescription: FT232R USB UART\nManufacturer: FTDI\nSerial number: A50285BI");
        QCOMPARE(port_tooltip(listing.ports[a_first ? 1 : 0]), pty('B'));
    }

    // Hostile stable names: one that leads nowhere is no port, and one whose bytes are
    // not UTF-8 (a name the program could not write back as the same bytes) is passed
    // over: the device goes by its node, a path that exists, and keeps its number from
    // one listing to the next.
    void stable_names_leading_nowhere_or_not_utf8() {
        const QByteArray dir = QFile::encodeName(by_id_dir());
        QVERIFY(::symlink("/nonexistent/ttyUSB9", (dir + "/usb-gone-if00-port0").constData()) == 0);
        QVERIFY(::symlink(QFile::encodeName(pty('A')).constData(),
                          (dir + "/usb-\xff\xfe-if00-port0").constData()) == 0);
        const std::vector<FoundPort> found{{pty('A'), "", "", ""}};
        const PortListing first = number_ports({}, found, by_id_dir());
        QCOMPARE(first.ports.size(), size_t(1));
        QVERIFY2(QFileInfo::exists(first.ports[0].path), qPrintable(first.ports[0].path));
        std::map<int, QString> bound;
        for (const auto& [number, path] : first.new_bindings)
            bound[number.toInt()] = path;
        const PortListing again = number_ports(bound, found, by_id_dir());
        QCOMPARE(again.ports.size(), size_t(1));
        QCOMPARE(again.ports[0].number, first.ports[0].number);
        QVERIFY(again.new_bindings.empty());
    }

    // A stable-name folder this user may not read: the devices go by their nodes, and
    // the watch does without that folder.
    void unreadable_stable_name_folder() {
        KORVAN_RUN_UNPRIVILEGED();
        QVERIFY(QFile::link(pty('A'), by_id_dir() + "/usb-FTDI-if00-port0"));
        QVERIFY(::chmod(QFile::encodeName(by_id_dir()).constData(), 0) == 0);
        const PortListing listing = number_ports({}, {{pty('A'), "", "", ""}}, by_id_dir());
        FolderWatch watch;
        watch.set_folders({scratch->path(), by_id_dir()});
        ::chmod(QFile::encodeName(by_id_dir()).constData(), 0700);
        QCOMPARE(listing.ports.size(), size_t(1));
        QCOMPARE(listing.ports[0].path, pty('A'));
        QVERIFY(watch.active());
    }

    // Device paths are file names: a folder named in UTF-8 is found, and a new binding
    // under such a folder is written as the same bytes.
    void paths_beyond_ascii() {
        TempConfig config;
        const QString home = scratch->path() + QStringLiteral("/j\u00fcrgen \u4e2d");
        QVERIFY(QDir().mkpath(home));
        const QString board = home + "/board";
        QVERIFY(QFile::link(pty('A'), board));
        const QString ids = home + "/by-id";
        QVERIFY(QDir().mkpath(ids));
        const QString stable = ids + QStringLiteral("/usb-K\u00f6rvan_\u4e2d-port0");
        QVERIFY(QFile::link(pty('B'), stable));
        const QByteArray before = "[Ports]\n1=" + board.toUtf8() + "\n";
        config.write("korvan.ini", before);

        QStringList com_ports;
        std::vector<ComPort> ports;
        QString why;
        enum_com_ports(com_ports, &ports, {{pty('B'), {}, {}, {}}}, ids, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(com_ports, (QStringList{"", "1", "2"}));
        QCOMPARE(ports[0].path, board);
        QCOMPARE(config.read("korvan.ini"), before + "2=" + stable.toUtf8() + "\n");

        // And each number reaches its device.
        SerialPort com(bound_device);
        Link link(com);
        for (const int n : {1, 2}) {
            com.setCommPort(n);
            link.plain_send(QStringLiteral("{CS0}"));
            link.plain_send(QStringLiteral("{CU}"));
            QCOMPARE(ptys[size_t(n - 1)]->read_until("{CU}"), QByteArray("{CS0}{CU}"));
        }
    }

    void binding_the_file_cannot_take_holds_for_the_run() {
        TempConfig config;
        QFile blocker(config.dir()); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::vector<FoundPort> listed{{pty('A'), {}, {}, {}}};

        QStringList com_ports;
        QString why;
        enum_com_ports(com_ports, nullptr, listed, by_id_dir(), &why);
        QVERIFY(!why.isEmpty());
        QCOMPARE(com_ports, (QStringList{"", "1"}));
        QCOMPARE(bound_device(1).value_or(QString()), pty('A'));

        // Listed again while the folder still cannot be made: the same number.
        enum_com_ports(com_ports, nullptr, listed, by_id_dir());
        QCOMPARE(com_ports, (QStringList{"", "1"}));

        // Once the file can be written, the binding goes into it.
        QVERIFY(blocker.remove());
        why.clear();
        enum_com_ports(com_ports, nullptr, {}, by_id_dir(), &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(com_ports, (QStringList{"", "1"}));
        QCOMPARE(config.read("korvan.ini"), "[Ports]\n1=" + pty('A').toLatin1() + "\n");
    }

    // What the main window and the watch say as ports come and go.
    void notices_data() {
        QTest::addColumn<std::vector<ComPort>>("before");
        QTest::addColumn<std::vector<ComPort>>("after");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QStringList>("said");
        const ComPort ftdi{
            3, "/dev/serial/by-id/usb-FTDI", "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K1234"};
        const ComPort plain{1, "/dev/ttyS0", "/dev/ttyS0", "", "", ""};
        const ComPort named{
            2, "/dev/ttyACM0", "/dev/ttyACM0", "Arduino Uno", "Arduino (www.arduino.cc)", ""};
        QTest::newRow("adapter plugged in")
            << std::vector<ComPort>{plain} << std::vector<ComPort>{plain, ftdi} << 1
            << QStringList{
                   "USB serial adapter FTDI FT232R USB UART (serial A10K1234) plugged in as COM 3"};
        QTest::newRow("device without a name")
            << std::vector<ComPort>{} << std::vector<ComPort>{plain} << 0
            << QStringList{"Serial device /dev/ttyS0 plugged in as COM 1"};
        QTest::newRow("no serial number")
            << std::vector<ComPort>{} << std::vector<ComPort>{named} << 0
            << QStringList{
                   "USB serial adapter Arduino (www.arduino.cc) Arduino Uno plugged in as COM 2"};
        QTest::newRow("unplugged")
            << std::vector<ComPort>{plain, ftdi} << std::vector<ComPort>{plain} << 1
            << QStringList{"COM 3 (FTDI FT232R USB UART) unplugged"};
        QTest::newRow("stored port unplugged")
            << std::vector<ComPort>{ftdi} << std::vector<ComPort>{} << 3
            << QStringList{
                   "COM 3 (FTDI FT232R USB UART) unplugged: commands fail until it is back"};
        QTest::newRow("stored port back")
            << std::vector<ComPort>{plain} << std::vector<ComPort>{plain, ftdi} << 3
            << QStringList{"COM 3 (FTDI FT232R USB UART) is back: commands go to it again"};
        QTest::newRow("one out, one in")
            << std::vector<ComPort>{plain} << std::vector<ComPort>{ftdi} << 0
            << QStringList{
                   "COM 1 (/dev/ttyS0) unplugged",
                   "USB serial adapter FTDI FT232R USB UART (serial A10K1234) plugged in as COM 3"};
        ComPort moved = ftdi;
        moved.device = "/dev/ttyUSB1";
        QTest::newRow("same number, other node: nothing to say")
            << std::vector<ComPort>{ftdi} << std::vector<ComPort>{moved} << 3 << QStringList{};
        // The number stays, but what it leads to is another device: one gone, one come.
        ComPort rebound = plain;
        rebound.path = rebound.device = "/dev/ttyS1";
        QTest::newRow("number bound to another device")
            << std::vector<ComPort>{plain} << std::vector<ComPort>{rebound} << 0
            << QStringList{"COM 1 (/dev/ttyS0) unplugged",
                           "Serial device /dev/ttyS1 plugged in as COM 1"};
        QTest::newRow("stored number bound to another device")
            << std::vector<ComPort>{plain} << std::vector<ComPort>{rebound} << 1
            << QStringList{"COM 1 (/dev/ttyS0) unplugged: commands fail until it is back",
                           "COM 1 (/dev/ttyS1) is back: commands go to it again"};
        const ComPort link{5, "/tmp/links/ttyBOARD", "/dev/pts/3", "", "", ""};
        ComPort relinked = link;
        relinked.device = "/dev/pts/7";
        QTest::newRow("a link that leads to another device")
            << std::vector<ComPort>{link} << std::vector<ComPort>{relinked} << 0
            << QStringList{"COM 5 (/dev/pts/3) unplugged",
                           "Serial device /dev/pts/7 plugged in as COM 5"};
    }
    void notices() {
        QFETCH(std::vector<ComPort>, before);
        QFETCH(std::vector<ComPort>, after);
        QFETCH(int, stored);
        QFETCH(QStringList, said);
        QStringList texts;
        for (const PortEvent& e : port_events(before, after, stored))
            texts << notice_text(e);
        QCOMPARE(texts, said);
    }

    // A device that udev is still setting up is not listed yet: it has no stable name
    // and no description, and a number given now would bind its passing kernel name.
    // (Which devices are settling: test_serial_listing.)
    void udev_not_done_yet() {
        const QString a = pty('A'), b = pty('B');
        // Listed while settling: not here yet, whether bound or new, and no number given.
        const std::vector<FoundPort> found{{a, "FT232R USB UART", "FTDI", "A1", true},
                                           {b, "FT232R USB UART", "FTDI", "B1", true}};
        PortListing settling = number_ports({{1, a}}, found, by_id_dir());
        QCOMPARE(settling.com_ports, QStringList{QString()});
        QVERIFY(settling.ports.empty() && settling.new_bindings.empty());
        std::vector<FoundPort> set_up = found;
        for (FoundPort& f : set_up)
            f.settling = false;
        PortListing later = number_ports({{1, a}}, set_up, by_id_dir());
        QCOMPARE(later.com_ports, (QStringList{QString(), "1", "2"}));
        QCOMPARE(later.ports[0].serial_number, QStringLiteral("A1"));
        QCOMPARE(later.new_bindings.size(), size_t(1));
    }

    // The watch wakes for entries that come, go or change, once per burst, and takes in
    // a folder that appears after it started (by-id with the first adapter).
    void folder_watch() {
        QTemporaryDir dev;
        const QString by_id = dev.filePath("serial/by-id");
        FolderWatch watch;
        QVERIFY(watch.active());
        watch.set_folders({dev.path(), dev.filePath("serial"), by_id});
        QSignalSpy changed(&watch, &FolderWatch::changed);
        QVERIFY(!changed.wait(FolderWatch::kSettleMs * 3)); // nothing happens, nothing said

        auto touch = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly);
        };
        QVERIFY(touch(dev.filePath("ttyUSB0")) && touch(dev.filePath("ttyUSB1")));
        QVERIFY(changed.wait(10000));
        QVERIFY(!changed.wait(FolderWatch::kSettleMs * 3));
        QCOMPARE(changed.size(), 1);

        QVERIFY(QDir().mkpath(by_id));
        QVERIFY(changed.wait(10000));
        changed.clear();
        QVERIFY(QFile::link(dev.filePath("ttyUSB0"), by_id + "/usb-FTDI-port0"));
        QVERIFY(changed.wait(10000));
        changed.clear();
        QVERIFY(QFile::remove(by_id + "/usb-FTDI-port0"));
        QVERIFY(changed.wait(10000));
        changed.clear();
        QVERIFY(QFile::setPermissions(dev.filePath("ttyUSB1"), QFile::ReadOwner));
        QVERIFY(changed.wait(10000));

        // udev's record of a character device done with; not its other files.
        const QString data = dev.filePath("run/udev/data");
        QVERIFY(QDir().mkpath(data));
        watch.set_folders({dev.path(), dev.filePath("serial"), by_id, data});
        changed.clear();
        QVERIFY(touch(data + "/n2") && touch(data + "/b8:0") && touch(data + "/.#c188:0Xk2"));
        QVERIFY(!changed.wait(FolderWatch::kSettleMs * 3));
        QVERIFY(QFile::rename(data + "/.#c188:0Xk2", data + "/c188:0"));
        QVERIFY(changed.wait(10000));
    }

    // A stable-name folder moved away and made again (udev restarting) is watched anew:
    // an adapter's name in the new folder is told, not one in the old.
    void folder_watch_follows_a_folder_made_again() {
        QTemporaryDir dev;
        const QString serial = dev.filePath("serial"), by_id = dev.filePath("serial/by-id");
        QVERIFY(QDir().mkpath(by_id));
        FolderWatch watch;
        watch.set_folders({dev.path(), serial, by_id});
        QSignalSpy changed(&watch, &FolderWatch::changed);
        QVERIFY(QDir().rename(by_id, dev.filePath("serial/by-id.old")));
        QVERIFY(QDir().mkpath(by_id));
        QVERIFY(changed.wait(10000));
        QVERIFY(!changed.wait(FolderWatch::kSettleMs * 3));
        changed.clear();
        QVERIFY(QFile::link(dev.filePath("ttyUSB0"), by_id + "/usb-FTDI-port0"));
        QVERIFY(changed.wait(10000));

        QVERIFY(QDir(serial).removeRecursively());
        QVERIFY(changed.wait(10000));
        QVERIFY(QDir().mkpath(by_id));
        QVERIFY(changed.wait(10000));
        QVERIFY(!changed.wait(FolderWatch::kSettleMs * 3));
        changed.clear();
        QVERIFY(QFile::link(dev.filePath("ttyUSB0"), by_id + "/usb-FTDI-port0"));
        QVERIFY(changed.wait(10000));
    }

    // More events than the kernel queues (a flood of disks and loop devices in /dev)
    // lose the ones after it: the overflow itself is a change, or an adapter plugged
    // in at the end of the flood would go unseen.
    void folder_watch_overflow_is_a_change() {
        QTemporaryDir dev;
        set_device_folders({dev.path()}); // stands for /dev: only serial names count
        FolderWatch watch;
        watch.set_folders({dev.path()});
        QSignalSpy changed(&watch, &FolderWatch::changed);
        QFile limit("/proc/sys/fs/inotify/max_queued_events");
        QVERIFY(limit.open(QIODevice::ReadOnly));
        const int queued = limit.readAll().trimmed().toInt();
        QVERIFY(queued > 0);
        const QByteArray disk = QFile::encodeName(dev.filePath("loop0"));
        for (int i = 0; i < queued / 2 + 16; ++i) {
            const int fd = ::open(disk.constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
            QVERIFY(::unlink(disk.constData()) == 0);
        }
        QVERIFY(QFile::link("/dev/null", dev.filePath("ttyUSB0")));
        const bool told = changed.wait(10000);
        set_device_folders({});
        QVERIFY(told);
    }

    // Events that never stop (a device that comes and goes without end) still end in
    // a notice now and then: the wait for quiet has a limit.
    void folder_watch_storm_does_not_starve() {
        QTemporaryDir dev;
        FolderWatch watch;
        watch.set_folders({dev.path()});
        QSignalSpy changed(&watch, &FolderWatch::changed);
        std::atomic<bool> stop{false};
        const QByteArray flapping = QFile::encodeName(dev.filePath("ttyACM9"));
        std::thread storm([&] {
            while (!stop) {
                const int fd = ::open(flapping.constData(), O_CREAT | O_WRONLY, 0600);
                if (fd >= 0)
                    ::close(fd);
                ::unlink(flapping.constData());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const bool told = changed.wait(10000);
        stop = true;
        storm.join();
        QVERIFY(told);
    }
};

QTEST_GUILESS_MAIN(TestPortNumbering)
#include "test_port_numbering.moc"

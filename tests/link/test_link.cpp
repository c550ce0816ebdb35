// The link against a real pseudo-terminal: the test plays the board on the far side
// and checks the exact bytes that leave, what the program keeps of the reply, and
// that the port is never left open.
#include "link/free_pty.h"
#include "link/link.h"
#include "link/lock_file.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvan;
using korvan::test::Pty;

namespace {

// The display the link writes to: it records the last text set on each side, starts both at
// "untouched" so a test can tell an empty write from none, and reports `on` as whether echo is
// enabled.
struct RecordingEcho : Echo {
    bool on = true;
    QString tx = "untouched", rx = "untouched";
    bool echo_enabled() const override { return on; }
    void set_tx_echo(const QString& t) override { tx = t; }
    void set_rx_echo(const QString& t) override { rx = t; }
};

// Plays the board: waits for `command`, then writes `reply` (after `delay_ms`).
std::thread board(Pty& pty, QByteArray command, QByteArray reply, int delay_ms = 0) {
    // pty is taken by reference, so the caller must join the thread before the Pty is destroyed;
    // if the bytes read differ from `command`, nothing is written and the link sees no reply.
    return std::thread([&pty, command, reply, delay_ms] {
        const QByteArray got = pty.read_n(command.size());
        if (got != command)
            return;
        if (delay_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        pty.write(reply);
    });
}

// A lock file written for the length of a test, in the folder the serial layer uses.
struct LockFileInPlace {
    QString path;
    LockFileInPlace(const QString& dir, const QString& device, const QByteArray& bytes)
        : path(dir + QStringLiteral("/LCK..") + device.mid(5).replace(u'/', u'_')) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    // The file is removed when the object leaves scope, so a check that returns early still leaves
    // no lock behind.
    ~LockFileInPlace() { QFile::remove(path); }
};

// The id of a process that is not running: pid_max itself is never handed out.
qint64 no_such_process() {
    QFile f(QStringLiteral("/proc/sys/kernel/pid_max"));
    // When the kernel setting cannot be read, a fixed number is used instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 4194304;
}

QByteArray binary_pid(qint32 pid) {
    // The four bytes of the number in the machine's own byte order, the form binary lock files
    // hold.
    return QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid);
}

} // namespace

// init and cleanup run around every test, so each gets a fresh pseudo-terminal, port and link,
// with COM 1 bound to the terminal's device path and the line set to 19200,n,8,1.
class TestLink : public QObject {
    Q_OBJECT

    std::unique_ptr<Pty> pty;
    std::unique_ptr<SerialPort> com;
    std::unique_ptr<Link> link;
    // The device COM 1 resolves to; the resolver reads it at each open, so a test can change it
    // before sending to bind COM 1 elsewhere or, when empty, to nothing.
    QString bound;

  private slots:
    void init() {
        pty = std::make_unique<Pty>();
        bound = pty->path();
        // Only COM 1 maps to a device, and only while `bound` is not empty; that is how the
        // "unbound" row makes the open fail.
        com = std::make_unique<SerialPort>([this](int n) -> std::optional<QString> {
            if (n == 1 && !bound.isEmpty())
                return bound;
            return std::nullopt;
        });
        com->setSettings("19200,n,8,1");
        link = std::make_unique<Link>(*com);
    }
    // Torn down in the reverse order of creation, so the link goes before the port it was built
    // on, and the terminal goes last.
    void cleanup() {
        link.reset();
        com.reset();
        pty.reset();
    }

    void plain_send_writes_exactly_and_closes() {
        link->plain_send(QStringLiteral("{CS0}"));
        // plain_send opens, writes and closes within the call: afterwards neither the port nor the
        // far side's slave end is open.
        QVERIFY(!com->PortOpen());
        QVERIFY(!pty->slave_open());
        link->plain_send(QStringLiteral("{CU}"));
        // Both commands arrive back to back with nothing added between or after them.
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS0}{CU}"));
    }

    // CS31 still awaits a reply with more text after it, while CU does, only on its own, and CS3
    // is not taken for the start of CS31.
    void commands_that_await_a_reply_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("awaits");
        QTest::newRow("CS31") << "{CS31}" << true;
        QTest::newRow("CS31 with more") << "{CS31,5}" << true;
        QTest::newRow("CG2") << "{CG2}" << true;
        QTest::newRow("CU") << "{CU}" << true;
        QTest::newRow("CV") << "{CV}" << true;
        QTest::newRow("CU with more") << "{CU1}" << false;
        QTest::newRow("CS21") << "{CS21}" << false;
        QTest::newRow("CS3") << "{CS3}" << false;
        QTest::newRow("CP1") << "{CP1}" << false;
    }
    void commands_that_await_a_reply() {
        QFETCH(QString, command);
        QFETCH(bool, awaits);
        QCOMPARE(Link::awaits_reply(command), awaits);
    }

    void transaction_without_reply_does_not_wait() {
        RecordingEcho echo;
        // The time-out is in seconds (a time-out of 0 waits about one second below), so a wait of
        // 10 s would overrun the 5 s the check allows.
        link->rx_timeout = 10; // a wait would be long, whatever the machine's speed
        QElapsedTimer clock;
        clock.start();
        link->transaction(QStringLiteral("{CS21}"), echo);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!pty->slave_open());
        QCOMPARE(echo.tx, QStringLiteral("{CS21}"));
        // The reply side is cleared to an empty string, not left "untouched", even though no reply
        // is awaited.
        QCOMPARE(echo.rx, QString());
        link->plain_send(QStringLiteral("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS21}{CU}"));
    }

    void reply_ends_the_wait_at_the_first_bracket() {
        RecordingEcho echo;
        QStringList handed;
        link->reply_handoff = [&](const QString& t) { handed << t; };
        // Bytes that were waiting before the exchange are discarded, bytes after the
        // first "]" are not read.
        pty->write("stale]");
        link->rx_timeout = 10; // waiting it out would show, however busy the machine
        // The reply keeps what comes before "[" and ends at the first "]", so "ab[1234]tail]" is
        // kept as "ab[1234]".
        auto t = board(*pty, "{CS31}", "ab[1234]tail]", 0);
        QElapsedTimer clock;
        clock.start();
        link->transaction(QStringLiteral("{CS31}"), echo);
        const qint64 took = clock.elapsed();
        t.join();
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QCOMPARE(link->rx_data, QStringLiteral("ab[1234]"));
        QCOMPARE(echo.rx, QStringLiteral("ab[1234]"));
        // The reply is handed off exactly once, with the same text kept in rx_data.
        QCOMPARE(handed, QStringList{QStringLiteral("ab[1234]")});
        QVERIFY(!com->PortOpen());
        QVERIFY(!pty->slave_open());
    }

    void reply_dribbled_byte_by_byte() {
        RecordingEcho echo;
        // Reads the six bytes of "{CS31}", then sends "[-42]" one byte every 20 ms, so the link
        // must gather the reply over several reads until "]".
        std::thread t([this] {
            pty->read_n(6);
            for (char c : QByteArray("[-42]")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pty->write(QByteArray(1, c));
            }
        });
        link->transaction(QStringLiteral("{CS31}"), echo);
        t.join();
        QCOMPARE(link->rx_data, QStringLiteral("[-42]"));
    }

    // No board answers here; rx_timeout was never set, so the wait lasts the one second that 0 is
    // counted as.
    void no_reply_ends_after_the_time_out() {
        RecordingEcho echo;
        QStringList handed;
        link->reply_handoff = [&](const QString& t) { handed << t; };
        QElapsedTimer clock;
        clock.start();
        link->transaction(QStringLiteral("{CS31}"), echo);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 950 && took < 5000, qPrintable(QString::number(took)));
        QCOMPARE(link->rx_timeout, qint16(1)); // 0 counts as 1 and stays 1
        QCOMPARE(link->rx_data, QString());
        // On a time-out the reply side shows "Doh....", while rx_data stays empty and an empty
        // string is still handed off.
        QCOMPARE(echo.rx, QStringLiteral("Doh...."));
        QCOMPARE(handed, QStringList{QString()});
        QVERIFY(!pty->slave_open());
    }

    // With echo off both sides are set to empty strings, yet the reply is still read and kept in
    // rx_data.
    void echo_off_blanks_both_displays() {
        RecordingEcho echo;
        echo.on = false;
        auto t = board(*pty, "{CS31}", "[7]");
        link->transaction(QStringLiteral("{CS31}"), echo);
        t.join();
        QCOMPARE(echo.tx, QString());
        QCOMPARE(echo.rx, QString());
        QCOMPARE(link->rx_data, QStringLiteral("[7]"));
    }

    // Unlike transaction, query with no reply shows "ERROR...." and does not call reply_handoff at
    // all; the send after it shows {CU} did go out.
    void query_says_error_and_hands_nothing_off() {
        RecordingEcho echo;
        bool handed = false;
        link->reply_handoff = [&](const QString&) { handed = true; };
        link->rx_timeout = 5;
        link->query(QStringLiteral("{CU}"), echo, true); // resets the time-out to 1 s first
        QCOMPARE(echo.rx, QStringLiteral("ERROR...."));
        QCOMPARE(echo.tx, QStringLiteral("{CU}"));
        QVERIFY(!handed);
        link->plain_send(QStringLiteral("{CV}"));
        QCOMPARE(pty->read_until("{CV}"), QByteArray("{CU}{CV}"));
    }

    void endless_flood_is_capped() {
        RecordingEcho echo;
        std::atomic<bool> stop{false};
        // Reads the four bytes of "{CV}", then writes 1 KiB blocks of 'x' until told to stop; no
        // "]" ever comes, so only the cap ends the read.
        std::thread t([&] {
            pty->read_n(4);
            const QByteArray junk(1024, 'x');
            // Not Pty::write, which waits for room: once the port is closed nothing reads
            // the far side any more, and the writer must still see `stop`.
            while (!stop)
                if (::write(pty->master(), junk.constData(), size_t(junk.size())) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        link->query(QStringLiteral("{CV}"), echo, true);
        stop = true;
        t.join();
        // The reply is cut at kMaxReply characters, and the port is still closed afterwards.
        QCOMPARE(link->rx_data.size(), Link::kMaxReply);
        QVERIFY(!com->PortOpen());
    }

    void open_failures_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        // An empty binding gives Unbound; a path with nothing behind it gives Missing; each has
        // its own exact message.
        QTest::newRow("unbound") << QString() << int(PortFailure::Unbound)
                                 << "COM 1 is not connected to any device. Choose a port in "
                                    "Setup > Comms Port.";
        QTest::newRow("missing") << "/dev/korvan-no-such-device" << int(PortFailure::Missing)
                                 << "Cannot open COM 1 (/dev/korvan-no-such-device): the device "
                                    "is not present. Plug the adapter in, or choose a port in "
                                    "Setup > Comms Port.";
    }
    void open_failures() {
        QFETCH(QString, device);
        QFETCH(int, failure);
        QFETCH(QString, message);
        // Set before sending, since the resolver reads it when the port is opened.
        bound = device;
        try {
            link->plain_send(QStringLiteral("{CS0}"));
            QFAIL("no failure");
        } catch (const PortError& e) {
            QCOMPARE(int(e.failure()), failure);
            QCOMPARE(e.user_message(), message);
        }
        // A failed open leaves no port open.
        QVERIFY(!com->PortOpen());
    }

    // A path bound by mistake to something that is no serial device: said so, not
    // blamed on the line settings, and a FIFO does not block.
    void not_a_serial_device_data() {
        QTest::addColumn<QString>("thing");
        QTest::newRow("/dev/null") << "/dev/null";
        QTest::newRow("regular file") << "file";
        QTest::newRow("FIFO") << "fifo";
    }
    void not_a_serial_device() {
        QFETCH(QString, thing);
        QTemporaryDir dir;
        // /dev/null is used as it stands; the other names are created inside a fresh temporary
        // folder.
        bound = thing.startsWith('/') ? thing : dir.path() + "/" + thing;
        if (thing == "file") {
            QFile f(bound);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (thing == "fifo") {
            // The FIFO is made readable and writable by this user only; opening it must not block
            // waiting for a writer.
            QCOMPARE(::mkfifo(QFile::encodeName(bound).constData(), 0600), 0);
        }
        try {
            link->plain_send(QStringLiteral("{CS0}"));
            QFAIL("no failure");
        } catch (const PortError& e) {
            // All three things get the same message, naming the bound path rather than the line
            // settings.
            QCOMPARE(
                e.user_message(),
                "Cannot open COM 1 (" + bound +
                    "): it is not a serial device. Choose another "
                    "port in Setup > Comms Port, or bind COM 1 to a serial device under [Ports] "
                    "in korvan.ini.");
        }
        QVERIFY(!com->PortOpen());
        // A regular file must still be empty: nothing was written to it.
        if (thing == "file")
            QCOMPARE(QFileInfo(bound).size(), 0);
    }

    // A board that stops reading takes the first part of a command only: the message
    // says how much of it left, which is exactly what the far side got.
    void command_cut_off_by_a_board_that_stops_reading() {
        // Nothing reads the far side during this send, so the line fills and the write stops once
        // the write time-out of 300 passes.
        com->setWriteTimeout(300);
        // "{IE", 100000 digits and "}" make the 100004 characters the message names.
        const QString command = "{IE" + QString(100000, u'1') + "}";
        qsizetype sent = -1;
        try {
            link->plain_send(command);
            QFAIL("no failure");
        } catch (const PortError& e) {
            QCOMPARE(e.failure(), PortFailure::CutOff);
            sent = e.sent();
            // total is the whole command length; sent is how much of it left before the cut.
            QCOMPARE(e.total(), command.size());
            QVERIFY2(sent > 0 && sent < command.size(), qPrintable(QString::number(sent)));
            QCOMPARE(e.user_message(),
                     QStringLiteral("COM 1 (%1): the command was cut off after %2 of 100004 "
                                    "characters (the line did not accept the data), so the board "
                                    "may hold a fragment of it. Check the cable and the flow "
                                    "control setting.")
                         .arg(pty->path())
                         .arg(sent));
            // Told of the device alone (korvan-cli --device), the count stays.
            QVERIFY2(e.with_port(0).user_message().startsWith(
                         QStringLiteral("%1: the command was cut off after %2 of 100004 ")
                             .arg(pty->path())
                             .arg(sent)),
                     qPrintable(e.with_port(0).user_message()));
        }
        QVERIFY(!com->PortOpen());
        // Exactly the first `sent` characters reach the far side, and the next bytes after them
        // are {CU}: the rest of the cut command never follows later.
        QCOMPARE(pty->read_n(sent), command.left(sent).toLatin1());
        link->plain_send(QStringLiteral("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
    }

    // The echo shows what the board gets: Latin-1, "?" for what it cannot carry.
    void echo_shows_the_text_as_sent() {
        RecordingEcho echo;
        const QString typed = QStringLiteral("{IE\u20ac\u4e2d\u00e9}"); // euro, a Han sign, e acute
        // The euro and the Han sign are not in Latin-1 and go out as "?"; e acute is the single
        // byte 0xE9.
        const QByteArray wire("{IE??\xe9}");
        link->transaction(typed, echo);
        link->plain_send(QStringLiteral("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), wire + "{CU}");
        // The echo shows the bytes as sent, read back as Latin-1, not the text as typed.
        QCOMPARE(echo.tx, QString::fromLatin1(wire));
        auto t = board(*pty, "{CV??}", "[1]");
        link->query(QStringLiteral("{CV\u20ac\u4e2d}"), echo, true);
        t.join();
        QCOMPARE(echo.tx, QStringLiteral("{CV??}"));
    }

    void busy_port_is_refused_and_nothing_is_written() {
        // Another holder of the device (as a second program would be).
        const int other = ::open(QFile::encodeName(pty->path()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        try {
            link->plain_send(QStringLiteral("{CS0}"));
            QFAIL("no failure");
        } catch (const PortError& e) {
            // An exclusive flock held on that descriptor makes the open fail as Busy, before any
            // byte is written; once it is closed, sending works again.
            QCOMPARE(e.failure(), PortFailure::Busy);
            QVERIFY(e.user_message().contains(QStringLiteral("in use by another program")));
        }
        ::close(other);
        link->plain_send(QStringLiteral("{CU}"));
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
    }

    // Lock files as the serial layer, minicom and the UUCP tools write them.
    void lock_file_owner_data() {
        // The marker "none" means no file is written at all, which gives the None state.
        QTest::addColumn<QByteArray>("bytes"); // "none": no file
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("owner");
        const qint64 me = QCoreApplication::applicationPid();
        const QByteArray mine = QByteArray::number(me);
        const QString my_name = QStringLiteral("test_link (process %1)").arg(me);
        const qint64 gone = no_such_process();
        using S = LockOwner::State;
        QTest::newRow("no file") << QByteArray("none") << int(S::None) << qint64(0) << QString();
        // UUCP text is the number right-justified in spaces with a newline; minicom adds the
        // program and user after it; Qt writes number, program and host on separate lines.
        QTest::newRow("UUCP text")
            << QByteArray("      ").append(mine).append('\n') << int(S::Live) << me << my_name;
        QTest::newRow("minicom") << mine + " minicom root\n" << int(S::Live) << me << my_name;
        QTest::newRow("binary") << binary_pid(qint32(me)) << int(S::Live) << me << my_name;
        // On this host the owner is named from the live process, test_link, not from the name
        // written in the file.
        QTest::newRow("Qt") << mine + "\nkorvan\n" + QSysInfo::machineHostName().toUtf8() + "\n"
                            << int(S::Live) << me << my_name;
        // On another host the name and host written in the file are used instead.
        QTest::newRow("Qt, another host")
            << mine + "\nkorvan\nfar-away-host\n"
            << int(S::Live) << me << QStringLiteral("korvan (process %1 on far-away-host)").arg(me);
        // Control bytes in those names come back escaped as \x1b and \x07, so showing the message
        // on a terminal cannot act on it.
        QTest::newRow("Qt, another host, names that would act on a terminal")
            << mine + "\nk\x1b[2Jvan\nfar\x07host\n"
            << int(S::Live) << me
            << QStringLiteral("k\\x1b[2Jvan (process %1 on far\\x07host)").arg(me);
        QTest::newRow("dead owner, text")
            << QByteArray::number(gone) + "\n"
            << int(S::Dead) << gone << QStringLiteral("process %1").arg(gone);
        QTest::newRow("dead owner, binary") << binary_pid(qint32(gone)) << int(S::Dead) << gone
                                            << QStringLiteral("process %1").arg(gone);
        // An empty file, text that is no number, zero, a negative number, or 5000 digits all give
        // Broken, with no pid.
        QTest::newRow("empty") << QByteArray() << int(S::Broken) << qint64(0) << QString();
        QTest::newRow("garbled") << QByteArray("hello\n") << int(S::Broken) << qint64(0)
                                 << QString();
        QTest::newRow("zero") << QByteArray("0\n") << int(S::Broken) << qint64(0) << QString();
        QTest::newRow("negative") << QByteArray("-5\n") << int(S::Broken) << qint64(0) << QString();
        QTest::newRow("huge") << QByteArray(5000, '1') << int(S::Broken) << qint64(0) << QString();
        // Whether these run here is not the point (-1: live or dead): their numbers are read
        // right, whatever bytes the numbers are made of.
        QTest::newRow("binary, a newline byte in the number")
            << binary_pid(0x0a0a0a) << -1 << qint64(0x0a0a0a) << QString();
        QTest::newRow("binary, digits and a newline")
            << binary_pid(0x000a3231) << -1 << qint64(0x000a3231) << QString();
        QTest::newRow("text of four bytes")
            << QByteArray("123\n") << -1 << qint64(123) << QString();
    }
    void lock_file_owner() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(qint64, pid);
        QFETCH(QString, owner);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB0"));
        if (bytes != "none") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const LockOwner o = korvan::lock_file_owner(path);
        // A state of -1 accepts either Live or Dead, since whether that process exists here cannot
        // be known.
        if (state < 0)
            QVERIFY2(o.state == LockOwner::State::Live || o.state == LockOwner::State::Dead,
                     qPrintable(QString::number(int(o.state))));
        else
            QCOMPARE(int(o.state), state);
        QCOMPARE(o.path, path);
        QCOMPARE(o.pid, pid);
        // The owner text is only checked for the rows that give one.
        if (!owner.isEmpty())
            QCOMPARE(o.owner_text(), owner);
    }

    // Another program's lock file on the device, in the folder the serial layer uses:
    // a live owner's keeps the port (whatever its age, whatever its format) and is
    // named; a dead owner's is cleared; one that names nobody is named by its path.
    void lock_files_of_other_programs_data() {
        QTest::addColumn<QString>("form");    // how the lock names its owner
        QTest::addColumn<bool>("old");        // written two hours ago
        QTest::addColumn<QString>("message"); // empty: the port is taken
        QTest::newRow("UUCP, live") << "uucp" << false << "in use by sleep (process @)";
        QTest::newRow("binary, live") << "binary" << false << "in use by sleep (process @)";
        QTest::newRow("Qt, live, old") << "qt" << true << "in use by sleep (process @)";
        QTest::newRow("UUCP, dead owner") << "dead" << false << "";
        QTest::newRow("empty") << "empty" << false << "its lock file # names no program";
        QTest::newRow("garbled") << "garbled" << true << "its lock file # names no program";
    }
    void lock_files_of_other_programs() {
        QFETCH(QString, form);
        QFETCH(bool, old);
        QFETCH(QString, message);
        const QString dir = QStringLiteral("/var/lock");
        // The lock files go where the serial layer looks, so the test only runs where that folder
        // can be written.
        if (!QFileInfo(dir).isWritable())
            QSKIP("the lock folder /var/lock is not writable here");
        QProcess other; // a live program that is not this one
        // A running `sleep` gives a live process id that is not this test's own.
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted(10000));
        const qint64 pid = other.processId();
        QByteArray bytes;
        // Each form writes the pid the way its tool does; "empty" writes no bytes but still
        // creates the file.
        if (form == u"uucp")
            bytes = QByteArray::number(pid).rightJustified(10, ' ') + '\n';
        else if (form == u"binary")
            bytes = binary_pid(qint32(pid));
        else if (form == u"qt")
            bytes =
                QByteArray::number(pid) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        else if (form == u"dead")
            bytes = QByteArray::number(no_such_process()).rightJustified(10, ' ') + '\n';
        else if (form == u"garbled")
            bytes = "\x01\x02garbage\n";
        // The canonical path resolves any links, so the lock file name matches the one the serial
        // layer derives from the device.
        LockFileInPlace lock(dir, QFileInfo(pty->path()).canonicalFilePath(), bytes);
        // Setting the time two hours back shows that age alone does not make a live owner's lock
        // stale.
        if (old) {
            QFile f(lock.path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                  QFileDevice::FileModificationTime));
        }
        // "@" in the expected message becomes the sleep process's id and "#" the lock file's path.
        message.replace(u'@', QString::number(pid)).replace(u'#', lock.path);
        try {
            link->plain_send(QStringLiteral("{CS0}"));
            // Only the dead owner's row may open the port; its lock is then cleared and both
            // commands arrive.
            QVERIFY2(message.isEmpty(), "the port was taken");
            link->plain_send(QStringLiteral("{CU}"));
            QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS0}{CU}"));
            QVERIFY(!QFileInfo::exists(lock.path)); // stale, cleared
        } catch (const PortError& e) {
            QVERIFY2(!message.isEmpty(), qPrintable(e.user_message()));
            QVERIFY2(e.user_message().contains(message), qPrintable(e.user_message()));
            // The lock file keeps the program itself off the port.
            QVERIFY(pty->write_to_port("{CU}"));
            QCOMPARE(pty->read_until("{CU}"), QByteArray("{CU}"));
            QVERIFY(QFileInfo::exists(lock.path)); // left to its owner
            QVERIFY(!com->PortOpen());
        }
        // The sleep process is ended here, since QProcess is not told to stop it otherwise.
        other.kill();
        other.waitForFinished(10000);
    }

    // A lock file left by an ended program of another user (root's, here) cannot be
    // cleared by this user: opening says so, not that a program is using the port, and
    // a board made now never sits on that number.
    void a_dead_programs_lock_this_user_may_not_remove() {
        // The test runs in two steps: as root it writes the lock and reruns unprivileged, passing
        // the lock path and device in this variable; as the other user it checks the refusal.
        static const char* const kVar = "KORVAN_TEST_FOREIGN_STALE_LOCK";
        if (::geteuid() == 0) {
            const QString dir = QStringLiteral("/var/lock");
            if (!QFileInfo(dir).isWritable())
                QSKIP("the lock folder /var/lock is not writable here");
            // The number just let go is the one the kernel hands out next.
            QString device;
            {
                // The spare terminal lives only inside this block, so its number is free again
                // when the lock is written.
                Pty spare;
                device = spare.path();
            }
            LockFileInPlace lock(dir, device,
                                 QByteArray::number(no_such_process()) + "\nkorvan-cli\n" +
                                     QSysInfo::machineHostName().toUtf8() + "\n");
            QVERIFY(QFileInfo::exists(lock.path));
            // The lock path and device go on two lines; the scope guard removes the variable again
            // however this branch ends.
            qputenv(kVar, lock.path.toUtf8() + '\n' + device.toUtf8());
            auto unset = qScopeGuard([] { qunsetenv(kVar); });
            KORVAN_RUN_UNPRIVILEGED();
            return;
        }
        const QList<QByteArray> prepared = qgetenv(kVar).split('\n');
        // Without the two prepared lines, no lock owned by another user exists here, so the test
        // skips.
        if (prepared.size() != 2)
            QSKIP("needs root, to leave a lock file that another user owns");
        const QString lock_path = QString::fromUtf8(prepared[0]);
        const QString device = QString::fromUtf8(prepared[1]);
        // A new pseudo-terminal is claimed straight away; if another process took that number
        // first, the lock no longer matches and the test skips.
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0 && ::grantpt(fd) == 0 && ::unlockpt(fd) == 0);
        const QString got = QString::fromLocal8Bit(::ptsname(fd));
        if (got != device) {
            ::close(fd);
            QSKIP(qPrintable(QStringLiteral("another process took %1 first").arg(device)));
        }
        bound = device;
        try {
            link->plain_send(QStringLiteral("{CS0}"));
            QFAIL("the port was opened");
        } catch (const PortError& e) {
            // The error is StaleLock, naming the lock file and asking for an administrator, not
            // Busy or a live owner.
            QCOMPARE(int(e.failure()), int(PortFailure::StaleLock));
            QCOMPARE(e.user_message(),
                     QStringLiteral("Cannot open COM 1 (%1): its lock file %2 was left by a "
                                    "program that has ended, and you may not remove it. Ask an "
                                    "administrator to remove that file.")
                         .arg(device, lock_path));
        }
        ::close(fd);
        QString path;
        // open_free_pty must pass over the number whose stale lock cannot be removed, even though
        // that number is free again once the descriptor is closed.
        const int board = open_free_pty(&path);
        QVERIFY(board >= 0);
        ::close(board);
        QVERIFY2(path != device, qPrintable(path));
    }

    // Held, the lock keeps every other holder off the port between exchanges; let go,
    // the port is free again.
    void a_held_lock_outlasts_the_exchange() {
        // Opens the device apart from the link and tries an exclusive flock without waiting; it
        // returns whether the lock was granted.
        auto other_can_lock = [this] {
            const int fd = ::open(QFile::encodeName(pty->path()).constData(), O_RDWR | O_NOCTTY);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            return free;
        };
        // With the lock held, the port closes after each send, yet the flock stays, so another
        // holder is kept off until setHoldLock(false).
        com->setHoldLock(true);
        link->plain_send(QStringLiteral("{CS32}"));
        QVERIFY(!com->PortOpen());
        QVERIFY(!other_can_lock());
        link->plain_send(QStringLiteral("{CS31}")); // the holder itself opens again
        link->plain_send(QStringLiteral("{CU}"));
        // All three commands arrive, so holding the lock does not stop the holder from opening
        // again.
        QCOMPARE(pty->read_until("{CU}"), QByteArray("{CS32}{CS31}{CU}"));
        com->setHoldLock(false);
        QVERIFY(other_can_lock());
    }

    void give_up_cuts_the_wait_short() {
        RecordingEcho echo;
        link->rx_timeout = 10;
        QElapsedTimer clock;
        clock.start();
        // give_up is asked during the wait and ends it once 200 ms have passed, long before the 10
        // s time-out.
        link->give_up = [&] { return clock.elapsed() > 200; };
        std::thread t([this] {
            pty->read_n(6);
            pty->write("[12"); // part of a reply, never finished
        });
        link->transaction(QStringLiteral("{CS31}"), echo);
        t.join();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // The part of the reply read before giving up is kept in rx_data.
        QCOMPARE(link->rx_data, QStringLiteral("[12"));
        QVERIFY(!com->PortOpen());
    }

    void hang_up_during_the_wait_is_reported() {
        RecordingEcho echo;
        link->rx_timeout = 10;
        std::thread t([this] {
            pty->read_n(6);
            // After reading the six bytes of "{CS31}", the far side hangs up while the link waits
            // for a reply.
            pty->hang_up();
        });
        QElapsedTimer clock;
        clock.start();
        try {
            link->transaction(QStringLiteral("{CS31}"), echo);
            // The thread is joined on both paths, since destroying a std::thread that can still be
            // joined ends the program.
            t.join();
            QFAIL("no failure");
        } catch (const PortError& e) {
            t.join();
            // A hang-up is reported as Disconnected at once, not waited out until the time-out.
            QCOMPARE(e.failure(), PortFailure::Disconnected);
            QVERIFY(e.user_message().contains(QStringLiteral("disconnected")));
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!com->PortOpen());
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the link tests need no display.
QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"

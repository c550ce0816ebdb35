// The traffic record: every exchange of the link, from every path, with what went over
// the line, how long the wait took and how it ended; and the ring that keeps the last
// ten thousand.
#include "link/link.h"
#include "support/pty.h"

#include <QDateTime>
#include <QTest>
#include <thread>

using namespace korvan;
using korvan::test::Pty;

namespace {

// Starts the far end of the line on a thread: it reads exactly as many bytes as the command has
// and writes the reply only if they match, so a wrong command gets no reply and the link's wait
// runs out. The pty is captured by reference, so every caller joins the thread before the
// fixture's cleanup destroys it.
std::thread board(Pty& pty, QByteArray command, QByteArray reply) {
    return std::thread([&pty, command, reply] {
        if (pty.read_n(command.size()) == command)
            pty.write(reply);
    });
}

// The decimal text of i in `sent` tells records apart, so the ring test can check which one sits
// at a given position, e.g. "15004" at the front.
Exchange numbered(int i) {
    Exchange e;
    e.sent = QByteArray::number(i);
    return e;
}

} // namespace

// init() and cleanup() run around each test, so every test starts with a fresh pty, port and link
// and an empty traffic log.
class TestTraffic : public QObject {
    Q_OBJECT

    std::unique_ptr<Pty> pty;
    std::unique_ptr<SerialPort> com;
    std::unique_ptr<Link> link;
    // The path the port resolver hands out for port 3. A test may change it before sending, so the
    // device recorded and the failure reported follow it.
    QString bound;
    NoEcho echo;

  private slots:
    void init() {
        pty = std::make_unique<Pty>();
        bound = pty->path();
        // Only port 3 resolves, and only while `bound` is non-empty. Every other number yields
        // nullopt, which the port-failure test reaches by switching to port 4.
        com = std::make_unique<SerialPort>([this](int n) -> std::optional<QString> {
            if (n == 3 && !bound.isEmpty())
                return bound;
            return std::nullopt;
        });
        com->setCommPort(3);
        com->setSettings("19200,n,8,1");
        link = std::make_unique<Link>(*com);
        // The read-back test expects close to a whole second of waiting from this value.
        link->rx_timeout = 1;
    }
    void cleanup() {
        // Reverse of construction: the link was built on *com, so it goes before the port, and the
        // port before the pty it opened.
        link.reset();
        com.reset();
        pty.reset();
    }

    void a_plain_send() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        link->plain_send("{CS0}");
        QCOMPARE(pty->read_n(5), QByteArray("{CS0}"));
        QCOMPARE(link->traffic.size(), 1);
        const Exchange& e = link->traffic.at(0);
        QVERIFY(e.time_ms >= before && e.time_ms <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(e.port, qint16(3));
        QCOMPARE(e.device, bound);
        QCOMPARE(e.sent, QByteArray("{CS0}"));
        QCOMPARE(e.received, QByteArray());
        // -1 marks an exchange where no reply was awaited. exchange_wait_text turns it into an
        // empty string.
        QCOMPARE(e.wait_us, qint64(-1));
        QCOMPARE(exchange_outcome_text(e), QStringLiteral("sent"));
        QCOMPARE(exchange_wait_text(e), QString());
    }

    void a_transaction_with_its_reply() {
        // The board thread starts before the transaction, so its reply is already on the way while
        // the link waits.
        std::thread far = board(*pty, "{CS31}", "[1234]");
        link->transaction("{CS31}", echo);
        far.join();
        QCOMPARE(link->traffic.size(), 1);
        const Exchange& e = link->traffic.at(0);
        QCOMPARE(e.sent, QByteArray("{CS31}"));
        QCOMPARE(e.received, QByteArray("[1234]"));
        QCOMPARE(e.outcome, Exchange::Outcome::Reply);
        QVERIFY(e.wait_us >= 0 && e.wait_us < 1000000);
        QCOMPARE(exchange_port_text(e), QStringLiteral("COM 3"));
    }

    void a_transaction_without_a_reply_records_sent() {
        // With no board thread nothing answers. Unlike the query at the next test, this records
        // Sent with no wait, not NoReply.
        link->transaction("{IE-250}", echo);
        QCOMPARE(link->traffic.at(0).outcome, Exchange::Outcome::Sent);
        QCOMPARE(link->traffic.at(0).wait_us, qint64(-1));
    }

    void a_read_back_that_times_out() {
        link->query("{CU}", echo, true);
        QCOMPARE(pty->read_n(4), QByteArray("{CU}"));
        const Exchange& e = link->traffic.at(0);
        QCOMPARE(e.outcome, Exchange::Outcome::NoReply);
        QCOMPARE(exchange_outcome_text(e), QStringLiteral("no reply"));
        // The whole second was waited (more on a busy machine), and the log says how long
        // in milliseconds.
        QVERIFY2(e.wait_us >= 990000 && e.wait_us < korvan::test::kPatience * 1000LL,
                 qPrintable(QString::number(e.wait_us)));
        // The wait is shown in milliseconds. It must agree with wait_us to within 100 µs, i.e. 0.1
        // ms.
        const double shown_ms = exchange_wait_text(e).toDouble();
        QVERIFY2(shown_ms >= 990 && qAbs(shown_ms * 1000 - double(e.wait_us)) <= 100,
                 qPrintable(exchange_wait_text(e)));
    }

    void an_incomplete_reply() {
        // "[10" never closes with "]", so the link records Incomplete and keeps the partial bytes.
        std::thread far = board(*pty, "{CV}", "[10");
        link->query("{CV}", echo, true);
        far.join();
        QCOMPARE(link->traffic.at(0).outcome, Exchange::Outcome::Incomplete);
        QCOMPARE(link->traffic.at(0).received, QByteArray("[10"));
    }

    void a_port_failure_with_its_message() {
        // The send throws, yet the exchange is still recorded, with the port number and the bytes
        // it would have sent.
        com->setCommPort(4); // bound to nothing
        QVERIFY_THROWS_EXCEPTION(PortError, link->plain_send("{CS1}"));
        QCOMPARE(link->traffic.size(), 1);
        const Exchange& e = link->traffic.at(0);
        QCOMPARE(e.outcome, Exchange::Outcome::PortError);
        QCOMPARE(e.port, qint16(4));
        QCOMPARE(e.sent, QByteArray("{CS1}"));
        QCOMPARE(exchange_outcome_text(e),
                 QStringLiteral("port error: COM 4 is not connected to any device. "
                                "Choose a port in Setup > Comms Port."));
    }

    void a_vanished_device_names_it() {
        // The resolver still returns this path, so the failure is a device that is not present
        // rather than a port bound to nothing. The path is recorded as the device.
        bound = "/dev/korvan-gone";
        QVERIFY_THROWS_EXCEPTION(PortError, link->transaction("{CU}", echo));
        const Exchange& e = link->traffic.at(0);
        QCOMPARE(e.outcome, Exchange::Outcome::PortError);
        QCOMPARE(e.device, QStringLiteral("/dev/korvan-gone"));
        QVERIFY(exchange_outcome_text(e).contains("not present"));
    }

    void control_characters_are_shown_escaped() {
        // The length 7 is given because the literal holds a NUL, which would otherwise end it
        // after two bytes. The bytes are "[", ESC, NUL, backslash, 0xff, TAB and "]". The escaping
        // doubles the backslash and writes TAB as \x09.
        std::thread far = board(*pty, "{CU}", QByteArray("[\x1b\x00\\\xff\t]", 7));
        link->query("{CU}", echo, true);
        far.join();
        const Exchange& e = link->traffic.at(0);
        QCOMPARE(escaped_bytes(e.received), QStringLiteral("[\\x1b\\x00\\\\\\xff\\x09]"));
        // One line, seven cells: nothing received can break a saved log apart.
        const QString line = exchange_line(e);
        // Seven cells mean six tabs. The received bytes are cell 4, counting from 0.
        QCOMPARE(line.count(u'\t'), 6);
        QVERIFY(!line.contains(u'\n'));
        QCOMPARE(line.section(u'\t', 4, 4), QStringLiteral("[\\x1b\\x00\\\\\\xff\\x09]"));
        QCOMPARE(exchange_header().count(u'\t'), 6);
        // Nor a device path with breaks in it (a hostile [Ports] value).
        Exchange odd = e;
        // Tab, newline and CR in the device cell must be escaped as well, or the tab count and the
        // single line break.
        odd.device = QStringLiteral("/dev/a\tb\nc\rd");
        const QString odd_line = exchange_line(odd);
        QCOMPARE(odd_line.count(u'\t'), 6);
        QVERIFY(!odd_line.contains(u'\n') && !odd_line.contains(u'\r'));
    }

    void a_flood_is_kept_in_part_with_its_size() {
        std::thread far = board(*pty, "{CU}", QByteArray(3000, 'x') + "]");
        link->query("{CU}", echo, true);
        far.join();
        const Exchange& e = link->traffic.at(0);
        // The reply is 3000 'x' plus "]". `received` keeps kMaxLoggedBytes of them, ending with
        // the "]", while received_size keeps the full 3001. The text shows `half` bytes, a marker
        // with the whole count, then the remaining bytes.
        const qsizetype half = kMaxLoggedBytes / 2;
        QCOMPARE(e.received, QByteArray(kMaxLoggedBytes - 1, 'x') + "]");
        QCOMPARE(e.received_size, 3001);
        QCOMPARE(e.outcome, Exchange::Outcome::Reply);
        QCOMPARE(exchange_received_text(e), QString(half, u'x') +
                                                QStringLiteral("… (3001 bytes in all) …") +
                                                QString(half - 1, u'x') + u']');
        QCOMPARE(exchange_sent_text(e), QStringLiteral("{CU}"));
    }

    // Everything the board sent is in the log: the reply after any amount of garbage,
    // what came after the reply's "]", and what came while the port was closed.
    void garbage_before_a_reply_shows_both() {
        // 30 copies of 9 bytes give 270 bytes of garbage. With the 17-byte reply, the marker must
        // say 287 bytes in all.
        const QByteArray garbage = QByteArray("~garbage~").repeated(30);
        std::thread far = board(*pty, "{CU}", garbage + "[0,200,600,5,0,1]");
        link->query("{CU}", echo, true);
        far.join();
        QCOMPARE(link->traffic.size(), 1);
        const QString shown = exchange_received_text(link->traffic.at(0));
        QVERIFY2(shown.startsWith("~garbage~~garbage~"), qPrintable(shown));
        QVERIFY2(shown.endsWith("[0,200,600,5,0,1]"), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("(%1 bytes in all)").arg(garbage.size() + 17)),
                 qPrintable(shown));
        // A reply of 4,096 bytes and more: the whole count, not the part the reply keeps.
        std::thread flood = board(*pty, "{CU}", QByteArray(5000, 'z') + "[1]");
        link->query("{CU}", echo, true);
        flood.join();
        QVERIFY2(exchange_received_text(link->traffic.at(1)).contains("(5003 bytes in all)"),
                 qPrintable(exchange_received_text(link->traffic.at(1))));
    }

    void bytes_after_the_reply_get_a_row_of_their_own() {
        // The garbage holds a "]": the reply ends there, and the real one follows it.
        std::thread far = board(*pty, "{CU}", "XY][0,200,600,5,0,1]");
        link->query("{CU}", echo, true);
        far.join();
        QCOMPARE(link->rx_data, QStringLiteral("XY]")); // what the windows get is as before
        QCOMPARE(link->traffic.size(), 2);
        QCOMPARE(exchange_received_text(link->traffic.at(0)), QStringLiteral("XY]"));
        const Exchange& after = link->traffic.at(1);
        QCOMPARE(exchange_received_text(after), QStringLiteral("[0,200,600,5,0,1]"));
        QCOMPARE(exchange_outcome_text(after), QStringLiteral("leftover after the reply"));
        QCOMPARE(exchange_sent_text(after), QString());
        QCOMPARE(after.device, bound);
    }

    void bytes_between_exchanges_get_a_row_of_their_own() {
        link->plain_send("{CS0}");
        QCOMPARE(pty->read_n(5), QByteArray("{CS0}"));
        // While the port is closed: kept by the line until the next open.
        const QByteArray stray = QByteArray("~flood~0123456789").repeated(200);
        pty->write(stray);
        std::thread far = board(*pty, "{CU}", "[1]");
        link->query("{CU}", echo, true);
        far.join();
        QCOMPARE(link->traffic.size(), 3);
        const Exchange& between = link->traffic.at(1);
        QCOMPARE(exchange_outcome_text(between), QStringLiteral("stray bytes between exchanges"));
        QCOMPARE(exchange_sent_text(between), QString());
        QCOMPARE(between.received_size, stray.size());
        QVERIFY(exchange_received_text(between).startsWith("~flood~0123456789~flood~"));
        // The command that followed, and its reply, as ever: the flush still happened.
        QCOMPARE(exchange_sent_text(link->traffic.at(2)), QStringLiteral("{CU}"));
        QCOMPARE(exchange_received_text(link->traffic.at(2)), QStringLiteral("[1]"));
        QCOMPARE(link->rx_data, QStringLiteral("[1]"));
    }

    void the_ring_keeps_the_last_ten_thousand() {
        // The ring is tested on its own, without a link. Its listener is told before and after
        // each change.
        TrafficLog log;
        QCOMPARE(log.capacity(), 10000);
        struct Counter : TrafficLog::Listener {
            int before = 0, appended = 0, dropped = 0;
            void traffic_about_to_change(TrafficLog::Change) override { ++before; }
            void traffic_changed(TrafficLog::Change c) override {
                // Every change except Cleared counts as an append. Only AppendedDroppingOldest
                // counts as a drop.
                appended += c != TrafficLog::Change::Cleared;
                dropped += c == TrafficLog::Change::AppendedDroppingOldest;
            }
        } counter;
        log.set_listener(&counter);
        int& appended = counter.appended;
        int& dropped = counter.dropped;
        for (int i = 1; i <= 10000; ++i)
            log.record(numbered(i));
        QCOMPARE(log.size(), 10000);
        QCOMPARE(log.at(0).sent, QByteArray("1"));
        QCOMPARE(dropped, 0);
        // 25003 records in all leave the last 10000, so 15003 are dropped and the front holds
        // 15004. Position 5000 then holds 15004 + 5000 = 20004.
        for (int i = 10001; i <= 25003; ++i)
            log.record(numbered(i));
        QCOMPARE(log.size(), 10000);
        QCOMPARE(log.at(0).sent, QByteArray("15004"));
        QCOMPARE(log.at(9999).sent, QByteArray("25003"));
        QCOMPARE(log.at(5000).sent, QByteArray("20004"));
        QCOMPARE(appended, 25003);
        QCOMPARE(dropped, 15003);
        QCOMPARE(counter.before, 25003);
        // After a clear the ring starts again from empty, and the next record lands at position 0.
        log.clear();
        QCOMPARE(log.size(), 0);
        log.record(numbered(7));
        QCOMPARE(log.at(0).sent, QByteArray("7"));
    }

    void switched_off_records_nothing() {
        // Switched off, the log records nothing, yet the bytes still go over the line, as the read
        // below shows.
        link->traffic.set_enabled(false);
        link->plain_send("{CS0}");
        QCOMPARE(pty->read_n(5), QByteArray("{CS0}"));
        QCOMPARE(link->traffic.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTraffic)
#include "test_traffic.moc"

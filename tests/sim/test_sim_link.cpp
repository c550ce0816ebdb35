// The program's own link against the simulated board on a real pseudo-terminal,
// found through a [Ports] binding as the program finds it: every exchange end to
// end, and every fault the board can be told to commit. The whole run takes
// several seconds: the link's one-second time-out is part of what is tested.
#include "core/settings_file.h"
#include "link/link.h"
#include "sim/pty_board.h"
#include "support/fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <thread>

using namespace korvan;
using namespace korvan::sim;
using korvan::test::TempConfig;

namespace {

struct RecordingEcho : Echo {
    QString tx, rx;
    bool echo_enabled() const override { return true; }
    void set_tx_echo(const QString& t) override { tx = t; }
    void set_rx_echo(const QString& t) override { rx = t; }
};

const QString kFreshSettings = QStringLiteral("[0,200,600,5,0,1]");

// Lets time pass so that the board sees the port closed before the next exchange,
// as it would between two clicks.
void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

class TestSimLink : public QObject {
    Q_OBJECT

    std::unique_ptr<TempConfig> config;
    std::unique_ptr<PtyBoard> board;
    std::unique_ptr<SerialPort> com;
    std::unique_ptr<Link> link;
    QStringList log;
    std::mutex log_mutex;
    // The board's clock runs with the machine's, plus what a test lets pass at once: a
    // motion test needs no pause, and a busy machine only adds time.
    std::atomic<qint64> skipped_ms{0};
    std::atomic<int> new_lines{0}; // pseudo-terminals the board came back on
    void let_pass_ms(int ms) { skipped_ms += ms; }
    // Once the board has taken `command`, so that the time let pass comes after it.
    bool board_took(const QString& command) {
        return korvan::test::wait_until([&] {
            std::lock_guard lock(log_mutex);
            return log.contains(QStringLiteral("<- ") + command);
        });
    }

    qint64 board_location() {
        qint64 at = 0;
        board->with_model([&](BoardModel& m) { at = m.location(); });
        return at;
    }

  private slots:
    void init() {
        config = std::make_unique<TempConfig>();
        skipped_ms = 0;
        board = std::make_unique<PtyBoard>([this] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() +
                   skipped_ms.load();
        });
        log.clear();
        board->on_log([this](const QString& line) {
            std::lock_guard lock(log_mutex);
            log << line;
        });
        // Back on a new pseudo-terminal after a hang-up: bind that one instead.
        new_lines = 0;
        board->on_new_line([this](const QString& path) {
            config->bind(3, path);
            ++new_lines;
        });
        board->start();
        config->bind(3, board->slave_path());
        com = std::make_unique<SerialPort>(bound_device);
        com->setCommPort(3);
        com->setSettings(QStringLiteral("19200,n,8,1"));
        link = std::make_unique<Link>(*com);
    }
    void cleanup() {
        link.reset();
        com.reset();
        board.reset();
        config.reset();
    }

    void settings_go_in_and_come_back() {
        RecordingEcho echo;
        for (const char* c : {"{CI250}", "{CA900}", "{CB7}", "{CC2}", "{CP0}"})
            link->transaction(QString::fromLatin1(c), echo);
        link->query(QStringLiteral("{CU}"), echo, true);
        QCOMPARE(link->rx_data, QStringLiteral("[0,250,900,7,2,0]"));
        QCOMPARE(echo.rx, link->rx_data);
        std::lock_guard lock(log_mutex);
        QCOMPARE(log, QStringList({"<- {CI250}", "<- {CA900}", "<- {CB7}", "<- {CC2}", "<- {CP0}",
                                   "<- {CU}", "-> [0,250,900,7,2,0]"}));
    }

    void jog_stop_answers_with_the_position_reached() {
        RecordingEcho echo;
        QStringList handed;
        link->reply_handoff = [&](const QString& r) { handed << r; };
        link->transaction(QStringLiteral("{CS30}"), echo);
        link->transaction(QStringLiteral("{CS32}"), echo);
        QVERIFY(board_took(QStringLiteral("{CS32}")));
        let_pass_ms(400);
        link->transaction(QStringLiteral("{CS31}"), echo);
        const auto m = QRegularExpression(QStringLiteral("^\\[(\\d+)\\]$")).match(link->rx_data);
        QVERIFY2(m.hasMatch(), qPrintable(link->rx_data));
        const qint64 reached = m.captured(1).toLongLong();
        QVERIFY2(reached >= 91, qPrintable(link->rx_data)); // 91 steps in 400 ms at 200..600/s
        let_pass_ms(100);
        QCOMPARE(board_location(), reached); // it stopped there
        QCOMPARE(handed, QStringList{link->rx_data});
        QCOMPARE(echo.rx, link->rx_data);
        // And back the other way, below where it started.
        link->transaction(QStringLiteral("{CS33}"), echo);
        QVERIFY(board_took(QStringLiteral("{CS33}")));
        let_pass_ms(800);
        link->transaction(QStringLiteral("{CS31}"), echo);
        QVERIFY2(link->rx_data.startsWith(QStringLiteral("[-")), qPrintable(link->rx_data));
    }

    void instruction_moves_in_time() {
        RecordingEcho echo;
        link->transaction(QStringLiteral("{IE100,700,700,0,0}"), echo); // 100 steps, 1/7 s
        QVERIFY(board_took(QStringLiteral("{IE100,700,700,0,0}")));
        let_pass_ms(400);
        link->query(QStringLiteral("{CU}"), echo, true);
        QCOMPARE(link->rx_data, QStringLiteral("[100,700,700,0,0,1]"));
    }

    void pin_status() {
        board->with_model([](BoardModel& m) {
            m.set_input(2, true);
            m.set_input(4, true);
        });
        RecordingEcho echo;
        link->query(QStringLiteral("{CV}"), echo, false);
        QCOMPARE(link->rx_data, QStringLiteral("[0,1,0,1]"));
    }

    void sequence_upload_and_replay() {
        RecordingEcho echo;
        link->transaction(QStringLiteral("{CE1,2,2,50,700,700,0,0,0}"), echo);
        link->transaction(QStringLiteral("{CE2,2,2,-20,700,700,0,0,0}"), echo);
        link->plain_send(QStringLiteral("{CG2}"));
        // Until the board has taken the command and finished the replay.
        QVERIFY(korvan::test::wait_until([&] {
            {
                std::lock_guard lock(log_mutex);
                if (!log.contains(QStringLiteral("<- {CG2}")))
                    return false;
            }
            bool busy = true;
            board->with_model([&](BoardModel& m) { busy = m.replaying(); });
            return !busy;
        }));
        link->query(QStringLiteral("{CU}"), echo, true);
        QCOMPARE(link->rx_data, QStringLiteral("[30,700,700,0,0,1]"));
    }

    // The link stops reading at the first "]": the second answer is not taken.
    void nothing_is_read_past_the_bracket() {
        RecordingEcho echo;
        link->query(QStringLiteral("{CU}{CV}"), echo, true);
        QCOMPARE(link->rx_data, kFreshSettings);
        pause_ms(50);
        link->query(QStringLiteral("{CV}"), echo, true);
        QCOMPARE(link->rx_data, QStringLiteral("[0,0,0,0]"));
    }

    // The port is opened and closed for every exchange; the board keeps up.
    void many_exchanges_in_a_row() {
        RecordingEcho echo;
        for (int rate = 1; rate <= 25; ++rate) {
            link->transaction(QStringLiteral("{CI%1}").arg(rate), echo);
            link->query(QStringLiteral("{CU}"), echo, true);
            QCOMPARE(link->rx_data, QStringLiteral("[0,%1,600,5,0,1]").arg(rate));
        }
    }

    // Each fault the board can commit, what the program makes of it, and that the
    // program goes on once the board behaves again.
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("rx");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("at_least_ms");
        // Times out after about one second.
        QTest::newRow("no reply") << "no_reply"
                                  << ""
                                  << "ERROR...." << 950;
        QTest::newRow("late reply") << "delay 300" << kFreshSettings << kFreshSettings << 290;
        QTest::newRow("too late") << "delay 1500"
                                  << ""
                                  << "ERROR...." << 950;
        QTest::newRow("one byte at a time")
            << "split 20" << kFreshSettings << kFreshSettings << 16 * 20;
        QTest::newRow("garbage first") << "garbage"
                                       << "#?x" + kFreshSettings << "#?x" + kFreshSettings << 0;
        QTest::newRow("no bracket") << "no_bracket"
                                    << "[0,200,600,5,0,1"
                                    << "[0,200,600,5,0,1" << 950;
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(QString, rx);
        QFETCH(QString, shown);
        QFETCH(int, at_least_ms);
        Faults f;
        const QStringList w = fault.split(u' ');
        f.no_reply = w[0] == u"no_reply";
        f.no_bracket = w[0] == u"no_bracket";
        f.garbage = w[0] == u"garbage" ? QByteArray("#?x") : QByteArray();
        f.delay_ms = w[0] == u"delay" ? w[1].toInt() : 0;
        f.byte_gap_ms = w[0] == u"split" ? w[1].toInt() : 0;
        board->set_faults(f);
        RecordingEcho echo;
        QElapsedTimer clock;
        clock.start();
        link->query(QStringLiteral("{CU}"), echo, true);
        const qint64 took = clock.elapsed();
        QCOMPARE(link->rx_data, rx);
        QCOMPARE(echo.rx, shown);
        // Whether the reply came within the time-out shows in what was read; past it,
        // one time-out and not more.
        QVERIFY2(took >= at_least_ms && took < korvan::test::kPatience,
                 qPrintable(QString::number(took)));
        QVERIFY(!com->PortOpen());

        // The board behaves again: the next exchange gets its own answer only
        // (nothing left over from the faulty one).
        board->set_faults({});
        pause_ms(100);
        link->query(QStringLiteral("{CU}"), echo, true);
        QCOMPARE(link->rx_data, kFreshSettings);
    }

    void jog_stop_without_answer() {
        Faults f;
        f.no_reply = true;
        board->set_faults(f);
        RecordingEcho echo;
        QStringList handed;
        link->reply_handoff = [&](const QString& r) { handed << r; };
        link->transaction(QStringLiteral("{CS31}"), echo);
        QCOMPARE(link->rx_data, QString());
        QCOMPARE(echo.rx, QStringLiteral("Doh...."));
        QCOMPARE(handed, QStringList{QString()});
    }

    void flood_is_capped_and_the_board_goes_on() {
        Faults f;
        f.flood = true;
        board->set_faults(f);
        RecordingEcho echo;
        QElapsedTimer clock;
        clock.start();
        link->query(QStringLiteral("{CV}"), echo, true);
        QVERIFY(clock.elapsed() >= 950);
        QCOMPARE(link->rx_data.size(), Link::kMaxReply);
        QVERIFY(!link->rx_data.contains(u']'));
        board->set_faults({});
        pause_ms(100);
        link->query(QStringLiteral("{CV}"), echo, true);
        QCOMPARE(link->rx_data, QStringLiteral("[0,0,0,0]"));
    }

    void hang_up_is_reported_and_the_program_goes_on() {
        Faults f;
        f.hang_up = true;
        board->set_faults(f);
        const QString first_line = board->slave_path();
        RecordingEcho echo;
        // Waiting it out would take the whole patience, however quiet the machine.
        link->rx_timeout = qint16(korvan::test::kPatience / 1000);
        QElapsedTimer clock;
        clock.start();
        try {
            link->transaction(QStringLiteral("{CS31}"), echo);
            QFAIL("no failure");
        } catch (const PortError& e) {
            QCOMPARE(e.failure(), PortFailure::Disconnected);
            QCOMPARE(e.user_message(),
                     QStringLiteral("COM 3 (%1): the device was disconnected. Plug it in again "
                                    "and retry.")
                         .arg(first_line));
        }
        QVERIFY2(clock.elapsed() < korvan::test::kPatience,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!com->PortOpen());
        // The board is back on a new line (the kernel may give it the number the old one
        // had), and the binding follows it.
        QVERIFY(korvan::test::wait_until([&] { return new_lines.load() > 0; }));
        QCOMPARE(bound_device(3), std::optional(board->slave_path()));
        board->set_faults({});
        link->query(QStringLiteral("{CU}"), echo, true);
        QCOMPARE(link->rx_data, kFreshSettings);
    }
};

QTEST_GUILESS_MAIN(TestSimLink)
#include "test_sim_link.moc"

// The simulated board's model with a hand-driven clock: what each command leaves
// behind, what the board answers, and how the motor moves in time.
#include "link/commands.h"
#include "sim/board_model.h"

#include <QTest>

using namespace korvan::sim;

namespace {

// A board whose clock moves only when the test says so.
struct Bench {
    // This is the only clock the board sees, in milliseconds. Only run's "+N" steps and tests that
    // assign it directly change it, so a test can place time one millisecond before or after an
    // event.
    qint64 ms = 0;
    // The lambda captures this, so the board reads this Bench's ms through a pointer, and a copied
    // or moved Bench would keep reading the old one's clock. ms is declared first, so it is
    // already 0 when the board is built.
    BoardModel board{[this] { return ms; }};

    // Runs a script: "{...}" is sent as it stands, "+N" lets N milliseconds pass.
    // Returns what the board answered to the last command.
    QByteArray run(const QStringList& script) {
        QByteArray reply;
        for (const QString& step : script) {
            // toLongLong gives 0 for text that is not a number, so a malformed "+" step lets no
            // time pass.
            if (step.startsWith(u'+')) {
                ms += step.mid(1).toLongLong();
                continue;
            }
            // The reply is cleared for each command, so a command that closes no frame, and so
            // yields no Exchange, returns empty rather than an earlier reply. Time steps leave it
            // alone, so a trailing "+N" keeps the last command's answer.
            reply.clear();
            // One piece of text can hold several frames; only the last Exchange's reply is kept,
            // even if that reply is empty.
            for (const Exchange& ex : board.feed(step.toLatin1()))
                reply = ex.reply;
        }
        return reply;
    }
    // This goes through command() at the current ms, so the first field includes any motion up to
    // this moment.
    QByteArray settings() { return board.command("{CU}").reply; }
};

} // namespace

// Each private slot is a Qt Test function. A slot named X_data fills the table of rows, and X then
// runs once per row, reading the row through QFETCH.
class TestBoardModel : public QObject {
    Q_OBJECT

  private slots:
    // What the board answers to {CU} after each command (or series of commands).
    void settings_after_commands_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QByteArray>("reply");
        using L = QStringList;
        // The rows show the six fields of the {CU} reply in order: steps from home, start rate
        // ({CI}), maximum rate ({CA}), ramp factor ({CB}), step mode ({CC}) and power ({CP}).
        QTest::newRow("fresh board") << L{} << QByteArray("[0,200,600,5,0,1]");
        QTest::newRow("start rate") << L{"{CI250}"} << QByteArray("[0,250,600,5,0,1]");
        QTest::newRow("max rate") << L{"{CA1120}"} << QByteArray("[0,200,1120,5,0,1]");
        QTest::newRow("ramp factor") << L{"{CB12}"} << QByteArray("[0,200,600,12,0,1]");
        // A ramp factor of 0 is taken, while {CB-1} is among the refused commands.
        QTest::newRow("ramp factor 0") << L{"{CB0}"} << QByteArray("[0,200,600,0,0,1]");
        QTest::newRow("step mode half") << L{"{CC2}"} << QByteArray("[0,200,600,5,2,1]");
        QTest::newRow("step mode wave") << L{"{CC1}"} << QByteArray("[0,200,600,5,1,1]");
        QTest::newRow("power off") << L{"{CP0}"} << QByteArray("[0,200,600,5,0,0]");
        QTest::newRow("power off, on") << L{"{CP0}", "{CP1}"} << QByteArray("[0,200,600,5,0,1]");
        // With five fields, {IE} sets all four settings and also moves 1200 steps. The extra
        // minute lets the move end before {CU} is asked.
        QTest::newRow("all settings")
            << L{"{IE1200,400,800,3,1}", "+60000"} << QByteArray("[1200,400,800,3,1,1]");
        // {IN} accepts the same five fields and applies the last four, but it still takes the
        // motor home, so the 1000 moves nothing and the first field reads 0.
        QTest::newRow("all settings, stepless code keeps its place")
            << L{"{IN1000,250,700,6,2}", "+60000"} << QByteArray("[0,250,700,6,2,1]");
        // Only the fourth field is given, so the ramp becomes 9, the 300 from {CI} survives, and
        // the 600 and step mode 0 keep their defaults.
        QTest::newRow("all settings, empty fields keep")
            << L{"{CI300}", "{IN,,,9,}", "+60000"} << QByteArray("[0,300,600,9,0,1]");
        QTest::newRow("all settings, empty step mode")
            << L{"{CC2}", "{IE2000,200,600,5,}", "+60000"} << QByteArray("[2000,200,600,5,2,1]");
        QTest::newRow("relative") << L{"{IE500}", "+60000"} << QByteArray("[500,200,600,5,0,1]");
        // {IE} counts from where the motor is, so 500 and then -750 end at -250.
        QTest::newRow("relative back")
            << L{"{IE500}", "+60000", "{IE-750}", "+60000"} << QByteArray("[-250,200,600,5,0,1]");
        // {ID} is absolute: from 300 it goes to -100, not to 200.
        QTest::newRow("absolute") << L{"{IE300}", "+60000", "{ID-100}", "+60000"}
                                  << QByteArray("[-100,200,600,5,0,1]");
        // {CQ} makes the current place home, so the same spot now reads 0.
        QTest::newRow("set home") << L{"{IE300}", "+60000", "{CQ}"}
                                  << QByteArray("[0,200,600,5,0,1]");
        // After {CQ} at 300, {ID50} lands 50 past the new home, at 350 in the old count.
        QTest::newRow("absolute from a new home")
            << L{"{IE300}", "+60000", "{CQ}", "{ID50}", "+60000"}
            << QByteArray("[50,200,600,5,0,1]");
        // Home is set at 300, {IE200} goes to 500, and {IN} returns to 300, which reads 0.
        QTest::newRow("go home") << L{"{IE300}", "+60000", "{CQ}",  "{IE200}",
                                      "+60000",  "{IN}",   "+60000"}
                                 << QByteArray("[0,200,600,5,0,1]");
        // {CR} marks 300, {IE-900} goes to -600, and {IM} comes back to 300.
        QTest::newRow("go to mark")
            << L{"{IE300}", "+60000", "{CR}", "{IE-900}", "+60000", "{IM}", "+60000"}
            << QByteArray("[300,200,600,5,0,1]");
        // The mark is a fixed place, not tied to home. It is marked at 300 and home then moves to
        // 300, so returning to the mark reads 0.
        QTest::newRow("mark stays where it was set")
            << L{"{IE300}", "+60000", "{CR}", "{CQ}", "{IE-900}", "+60000", "{IM}", "+60000"}
            << QByteArray("[0,200,600,5,0,1]");
        // 1 s of a jog at 200..600 steps/s, ramp 5: 235 steps to reach period 23,
        // then 2955 ticks at 23 ticks a step.
        QTest::newRow("mid-move") << L{"{IE100000}", "+1000"} << QByteArray("[363,200,600,5,0,1]");
        // The relative {IE10} replaces the long move and counts from the 363 reached so far, so
        // the motor ends at 373.
        QTest::newRow("newest instruction wins")
            << L{"{IE100000}", "+1000", "{IE10}", "+60000"} << QByteArray("[373,200,600,5,0,1]");
        // The motor stays at the 363 it had after one second, so the stop adds no braking steps.
        QTest::newRow("a change of state stops the motor")
            << L{"{IE100000}", "+1000", "{CS30}", "+60000"} << QByteArray("[363,200,600,5,0,1]");
        // A jog ramps like a move: one second of {CS32} gives the same 363 steps, and {CS31} halts
        // it there.
        QTest::newRow("jog clockwise, stopped")
            << L{"{CS32}", "+1000", "{CS31}", "+5000"} << QByteArray("[363,200,600,5,0,1]");
        QTest::newRow("jog anti-clockwise, stopped")
            << L{"{CS33}", "+1000", "{CS31}", "+5000"} << QByteArray("[-363,200,600,5,0,1]");
    }
    void settings_after_commands() {
        QFETCH(QStringList, script);
        QFETCH(QByteArray, reply);
        // Each row gets a fresh Bench, so no row sees another row's state or time.
        Bench b;
        // No time is added after the script, so rows that need a move finished end with their own
        // "+60000".
        b.run(script);
        QCOMPARE(b.settings(), reply);
    }

    // Commands the board does not understand change nothing and answer nothing.
    void not_understood_is_ignored_data() {
        QTest::addColumn<QByteArray>("command");
        // Each string fails for a reason its text shows: lower case, an argument where none
        // belongs or none where one is needed, text, fractions or spaces in a number, an
        // out-of-range value, a leading zero, a wrong count of fields, or a field outside its
        // allowed set.
        for (const char* c : {"{}",
                              "{X}",
                              "{XX5}",
                              "{cu}",
                              "{CU1}",
                              "{CV0}",
                              "{CI}",
                              "{CIabc}",
                              "{CI0}",
                              "{CI-5}",
                              "{CI 200}",
                              "{CI200.5}",
                              "{CI99999}",
                              "{CA}",
                              "{CB-1}",
                              "{CC}",
                              "{CC3}",
                              "{CC01}",
                              "{CP}",
                              "{CP2}",
                              "{CD}",
                              "{CD2}",
                              "{CS}",
                              "{CS2}",
                              "{CS34}",
                              "{CS031}",
                              "{CG}",
                              "{CG1}",
                              "{IE}",
                              "{IE2000.5}",
                              "{IE 20}",
                              "{IEx}",
                              "{IE99999999999}",
                              "{IN500}",
                              "{CQ5}",
                              "{IE2000,200,600,5}",
                              "{IE2000,200,600,5,0,1}",
                              "{IE,200,600,5,0}",
                              "{IE2000,0,600,5,0}",
                              "{IE2000,200,600,5,3}",
                              "{IE2000,200,x,5,0}",
                              "{CE1,2,2,1000,200,600,5,20}",
                              "{CE1,2,2,1000,200,600,5,20,0,7}",
                              "{CE1,2,,1000,200,600,5,20,0}",
                              "{CE1,2,12,1000,200,600,5,20,0}",
                              "{CE3,2,2,1000,200,600,5,20,0}",
                              "{CE0,2,2,1000,200,600,5,20,0}",
                              "{CE1,2,2,1000,200,600,5,20,3}",
                              "{CE1,2,2,1000,200,600,5,-1,0}"})
            QTest::newRow(c) << QByteArray(c);
    }
    void not_understood_is_ignored() {
        QFETCH(QByteArray, command);
        Bench b;
        // Every value here differs from a fresh board's (start rate, position, mark and state), so
        // a refused command that reset any of them would show.
        b.run({"{CI250}", "{IE300}", "+60000", "{CR}", "{CS30}"});
        // summary() captures the whole state before the refused command, including what {CU} does
        // not report.
        const QString before = b.board.summary();
        const Exchange ex = b.board.command(command);
        QVERIFY(!ex.understood);
        QVERIFY(!ex.answers);
        QCOMPARE(ex.reply, QByteArray());
        // A minute passes, so a refused command that had quietly started a move would have changed
        // the position by now.
        b.ms += 60000;
        QCOMPARE(b.board.summary(), before);
        // The 300 from the move and the 250 from {CI250} confirm that the setup still holds.
        QCOMPARE(b.settings(), QByteArray("[300,250,600,5,0,1]"));
    }

    // Only {CU}, {CV} and {CS31} answer; every command the board takes is understood.
    void which_commands_answer_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        // {CU} gives its six settings, {CV} gives the four input pins, and {CS31} gives the steps
        // from home where it stopped, which is 0 on a fresh board.
        QTest::newRow("CU") << QByteArray("{CU}") << QByteArray("[0,200,600,5,0,1]");
        QTest::newRow("CV") << QByteArray("{CV}") << QByteArray("[0,0,0,0]");
        QTest::newRow("CS31") << QByteArray("{CS31}") << QByteArray("[0]");
        // Every other command listed here is taken and answers nothing, {CG2} included, even with
        // no sequence stored.
        for (const char* c :
             {"{CS0}",    "{CS1}",  "{CS21}", "{CS22}",  "{CS23}",  "{CS30}",
              "{CS32}",   "{CS33}", "{CD1}",  "{CD0}",   "{CI200}", "{CA600}",
              "{CB5}",    "{CC0}",  "{CP0}",  "{CP1}",   "{CG2}",   "{CE1,1,2,1000,200,600,5,20,0}",
              "{IE2000}", "{ID-5}", "{PF10}", "{PG-10}", "{PH}",    "{PJ}",
              "{PK}",     "{IM}",   "{IN}",   "{CQ}",    "{CR}",    "{IE2000,200,600,5,0}"})
            QTest::newRow(c) << QByteArray(c) << QByteArray();
    }
    void which_commands_answer() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        Bench b;
        // command() takes one whole frame and returns its single Exchange, so the result needs no
        // picking out of a list.
        const Exchange ex = b.board.command(command);
        QVERIFY(ex.understood);
        // answers must agree with the reply: it is set exactly when the board sends something.
        QCOMPARE(ex.answers, !reply.isEmpty());
        QCOMPARE(ex.reply, reply);
        // As the instruction table says the board answers (a replay's reply, if any, is
        // the replayed sequence's).
        if (!command.startsWith("{CG"))
            QCOMPARE(ex.answers, korvan::cmd::answers(QString::fromLatin1(command)));
    }

    void states_and_demo() {
        Bench b;
        // The state is reported as the text of the last {CS} state code and starts at "0".
        QCOMPARE(b.board.state(), QStringLiteral("0"));
        QVERIFY(!b.board.demo());
        // Each of these codes is kept and reported back as given.
        for (const char* s : {"1", "21", "22", "23", "30", "0"}) {
            b.board.command(QByteArray("{CS") + s + "}");
            QCOMPARE(b.board.state(), QString::fromLatin1(s));
        }
        // Jogging is motion, not a state.
        b.run({"{CS30}", "{CS32}"});
        // {CS32} sets jogging but leaves the state at 30.
        QVERIFY(b.board.jogging());
        QCOMPARE(b.board.state(), QStringLiteral("30"));
        // A tenth of a second of jogging passes, then {CS31} stops it.
        b.run({"+100", "{CS31}"});
        QVERIFY(!b.board.moving());
        // Stopping the jog does not change the state either.
        QCOMPARE(b.board.state(), QStringLiteral("30"));
        // Demo mode is a separate flag, switched by {CD1} and {CD0} and not by any state code.
        b.board.command("{CD1}");
        QVERIFY(b.board.demo());
        b.board.command("{CD0}");
        QVERIFY(!b.board.demo());
    }

    // A move of known length: it accelerates at the ramp the program computes,
    // runs at the maximum rate, brakes the same way, and arrives exactly on time.
    void move_timing_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<qint64>("steps");
        QTest::addColumn<qint64>("ticks"); // 1/14000 s
        // Ramp sums from the time label's worked values; periods 70..23 and so on.
        QTest::newRow("200..600 ramp 5, long") // 2 x 11160 + (1000 - 2 x 240) x 23
            << QByteArray("{CI200}{CA600}{CB5}") << qint64(1000) << qint64(34280);
        // The start period is 233 (14000 / 60 is 233.3) and the final period is 70, so the ramp is
        // 5 x (233 - 70 + 1) = 820 steps and the cruise is 360 steps at 70.
        QTest::newRow("60..200 ramp 5, long") // 2 x 124230 + (2000 - 2 x 820) x 70
            << QByteArray("{CI60}{CA200}{CB5}") << qint64(2000) << qint64(273660);
        // The start period is 14000 / 400 = 35, so the ramp is 100 x (35 - 12 + 1) = 2400 steps.
        QTest::newRow("400..1120 ramp 100") // final period 12, not 13; 2 x 56400 + 5200 x 12
            << QByteArray("{CI400}{CA1120}{CB100}") << qint64(10000) << qint64(175200);
        // With ramp 5, each period is held for five steps, so half of a 10-step move never leaves
        // period 70 before braking begins.
        QTest::newRow("short move accelerates and brakes") // 5 steps at 70, 5 mirrored
            << QByteArray("{CI200}{CA600}{CB5}") << qint64(10) << qint64(700);
        QTest::newRow("short, odd") // 70 x 5 and 69 x 3, then braking 69 x 2 and 70 x 5
            << QByteArray("{CI200}{CA600}{CB5}") << qint64(15) << qint64(1045);
        // With ramp 0, the move starts straight at period 23: 600 x 23 = 13800 ticks.
        QTest::newRow("no ramp") << QByteArray("{CI200}{CA600}{CB0}") << qint64(600)
                                 << qint64(13800);
        // A start rate above the maximum gives no downward ramp: 100 steps at period 70 (200
        // steps/s) take 7000 ticks.
        QTest::newRow("start above max runs at max")
            << QByteArray("{CI600}{CA200}{CB5}") << qint64(100) << qint64(7000);
        // Equal rates leave nothing to ramp, so ramp 10 has no effect: 20 x 70 = 1400 ticks.
        QTest::newRow("equal rates")
            << QByteArray("{CI200}{CA200}{CB10}") << qint64(20) << qint64(1400);
    }
    void move_timing() {
        QFETCH(QByteArray, profile);
        QFETCH(qint64, steps);
        QFETCH(qint64, ticks);
        // Both directions run, each on a fresh Bench, so the timing must not depend on the sign.
        for (const int dir : {1, -1}) {
            Bench b;
            // feed() splits the three joined frames and applies them in order.
            b.board.feed(profile);
            b.board.command("{IE" + QByteArray::number(dir * steps) + "}");
            // This is the ceiling of ticks / 14, since 14 ticks make a millisecond. 34280 ticks
            // give (34280 + 13) / 14 = 2449 ms, while 2448 ms is only 34272 ticks.
            const qint64 done_ms = (ticks + 13) / 14; // the first whole ms at or after it
            // The clock is set directly, not stepped, so the board must work out the motor's place
            // from elapsed time alone.
            b.ms = done_ms - 1;
            QVERIFY(b.board.moving());
            // One millisecond early, the motor is still short of its target, so the move does not
            // end too soon.
            QVERIFY(qAbs(b.board.location()) < steps);
            b.ms = done_ms;
            QVERIFY(!b.board.moving());
            // At the ceiling millisecond, the motor has stopped exactly on target, so the move
            // does not end too late.
            QCOMPARE(b.board.location(), dir * steps);
        }
    }

    // During a jog the first ramp x (start - final + 1) steps take exactly the ramp time.
    void jog_ramp_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<qint64>("ramp_steps");
        QTest::addColumn<qint64>("ramp_ticks");
        QTest::addColumn<qint64>("final_period");
        // Each ramp takes ramp x (start period - final period + 1) steps, holding each period from
        // 14000 / start rate down to the final one for ramp steps. Here that is 5 x (70 - 23 + 1)
        // = 240 steps and 5 x (23 + ... + 70) = 5 x 2232 = 11160 ticks.
        QTest::newRow("200..600 x5")
            << QByteArray("{CI200}{CA600}{CB5}") << qint64(240) << qint64(11160) << qint64(23);
        // 5 x (70 + ... + 233) = 5 x 24846 = 124230 ticks, the longest ramp here.
        QTest::newRow("60..200 x5")
            << QByteArray("{CI60}{CA200}{CB5}") << qint64(820) << qint64(124230) << qint64(70);
        // Periods run from 140 down to 47: 5 x 94 = 470 steps and 5 x 8789 = 43945 ticks.
        QTest::newRow("100..300 x5")
            << QByteArray("{CI100}{CA300}{CB5}") << qint64(470) << qint64(43945) << qint64(47);
        // Periods run from 28 down to 18: 5 x 11 = 55 steps and 5 x 253 = 1265 ticks.
        QTest::newRow("500..800 x5")
            << QByteArray("{CI500}{CA800}{CB5}") << qint64(55) << qint64(1265) << qint64(18);
        // These are the same periods as 200..600 x5, each held twice as long, so the steps and
        // ticks double.
        QTest::newRow("200..600 x10")
            << QByteArray("{CI200}{CA600}{CB10}") << qint64(480) << qint64(22320) << qint64(23);
        // Periods run from 35 down to 12: 100 x 24 = 2400 steps and 100 x 564 = 56400 ticks.
        QTest::newRow("400..1120 x100")
            << QByteArray("{CI400}{CA1120}{CB100}") << qint64(2400) << qint64(56400) << qint64(12);
    }
    void jog_ramp() {
        QFETCH(QByteArray, profile);
        QFETCH(qint64, ramp_steps);
        QFETCH(qint64, ramp_ticks);
        QFETCH(qint64, final_period);
        // {CS32} counts up and {CS33} counts down, as the sign below expects.
        for (const QByteArray& jog : {QByteArray("{CS32}"), QByteArray("{CS33}")}) {
            const qint64 sign = jog == "{CS32}" ? 1 : -1;
            Bench b;
            // The profile and the jog go in one feed, so the jog starts at ms 0 with the profile
            // already set.
            b.board.feed(profile + jog);
            // Integer division rounds down. This lands strictly before the ramp ends only because
            // no row's ramp_ticks is a multiple of 14: 11160 gives 797 ms, which is 11158 ticks.
            b.ms = ramp_ticks / 14; // just before the ramp ends
            QVERIFY(qAbs(b.board.location()) < ramp_steps);
            // 10000 ms is 140000 ticks, past the 124230 of the longest ramp.
            const qint64 later = 10000; // past the longest ramp
            b.ms = later;
            // Whole final periods are counted since the ramp ended. For 200..600 x5, that is 240 +
            // (140000 - 11160) / 23 = 240 + 5601 = 5841.
            const qint64 cruising = ramp_steps + (later * 14 - ramp_ticks) / final_period;
            QCOMPARE(b.board.location(), sign * cruising);
            // It runs until told to stop, and {CS31} answers where it stopped.
            b.ms = later + 1;
            // One millisecond later, 14 ticks on, the same row gives 240 + (140014 - 11160) / 23 =
            // 5842, so {CS31} reports the place at the moment it arrives.
            QCOMPARE(b.board.command("{CS31}").reply,
                     "[" +
                         QByteArray::number(
                             sign * (ramp_steps + (later * 14 + 14 - ramp_ticks) / final_period)) +
                         "]");
            // Ten seconds on, the location still equals the reported one, so the stop takes no
            // braking steps.
            b.ms += 10000;
            QVERIFY(!b.board.moving());
            QCOMPARE(b.board.location(),
                     sign * (ramp_steps + (later * 14 + 14 - ramp_ticks) / final_period));
        }
    }

    void jog_stop_reports_steps_from_home() {
        Bench b;
        // Home is set at 500, then the motor jogs anti-clockwise for one second.
        b.run({"{IE500}", "+60000", "{CQ}", "{CS33}", "+1000"});
        // The reply counts from home: 363 steps back.
        QCOMPARE(b.board.command("{CS31}").reply, QByteArray("[-363]"));
        // position() is absolute, not measured from home: 500 - 363 = 137.
        QCOMPARE(b.board.position(), qint64(137));
    }

    // The "until input" instructions and the stops of PF and PG.
    void until_input_with_limit_switches_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("home");
        QTest::addColumn<qint64>("mark");
        using L = QStringList;
        // Limit switches: IP1 at -100 and below, IP2 at 250 and above.
        QTest::newRow("PH runs to IP2") << L{"{PH}"} << qint64(250) << qint64(0) << qint64(0);
        // From 40 the motor runs down to -100. Home moves there, so both read -100, and the mark
        // stays at 0.
        QTest::newRow("PJ runs to IP1 and makes it home")
            << L{"{IE40}", "+60000", "{PJ}"} << qint64(-100) << qint64(-100) << qint64(0);
        QTest::newRow("PK runs to IP2 and makes it the mark")
            << L{"{PK}"} << qint64(250) << qint64(0) << qint64(250);
        // After {IN} returns to 0, {IM} goes back to the mark at 250.
        QTest::newRow("PK then home and back to the mark")
            << L{"{PK}", "+60000", "{IN}", "+60000", "{IM}"} << qint64(250) << qint64(0)
            << qint64(250);
        QTest::newRow("PG stops at IP2") << L{"{PG1000}"} << qint64(250) << qint64(0) << qint64(0);
        QTest::newRow("PG stops at IP1")
            << L{"{PG-1000}"} << qint64(-100) << qint64(0) << qint64(0);
        // 200 is short of 250, so PG acts as a plain move.
        QTest::newRow("PG short of the switch")
            << L{"{PG200}"} << qint64(200) << qint64(0) << qint64(0);
        QTest::newRow("PF stops at IP2") << L{"{PF900}"} << qint64(250) << qint64(0) << qint64(0);
        // PF0 takes the motor from 250 back to 0. IP2 being on where the move starts does not stop
        // a move away from it.
        QTest::newRow("PF from a switch, away from it")
            << L{"{PF900}", "+60000", "{PF0}"} << qint64(0) << qint64(0) << qint64(0);
        // {IE} runs past 250 to 1000 without stopping.
        QTest::newRow("IE ignores the switches")
            << L{"{IE1000}"} << qint64(1000) << qint64(0) << qint64(0);
        // At 300, IP2 is already on, so PH ends where it starts.
        QTest::newRow("PH on the switch does not move")
            << L{"{IE300}", "+60000", "{PH}"} << qint64(300) << qint64(0) << qint64(0);
    }
    void until_input_with_limit_switches() {
        QFETCH(QStringList, script);
        QFETCH(qint64, position);
        QFETCH(qint64, home);
        QFETCH(qint64, mark);
        Bench b;
        // The limits are set before the script, so the switches are live from the start.
        b.board.set_limits(-100, 250);
        b.run(script);
        // An extra minute lets any motion the script left running end.
        b.ms += 60000;
        QVERIFY(!b.board.moving());
        QCOMPARE(b.board.position(), position);
        QCOMPARE(b.board.home(), home);
        QCOMPARE(b.board.mark(), mark);
        // The first {CU} field is position minus home; in the PJ row that is -100 - (-100) = 0.
        QCOMPARE(b.settings(), "[" + QByteArray::number(position - home) + ",200,600,5,0,1]");
    }

    // An input wired from outside stops the run that waits for it, at that moment.
    void until_input_stops_when_the_pin_comes() {
        Bench b;
        // No limits are set, so PH can only stop on an input set by hand.
        b.run({"{PH}", "+1000"});
        QVERIFY(b.board.moving());
        b.board.set_input(1, true); // not the pin PH waits for
        QVERIFY(b.board.moving());
        // IP2 is the pin PH waits for, and turning it on stops the run at once.
        b.board.set_input(2, true);
        QVERIFY(!b.board.moving());
        b.ms += 60000;
        // The location is still 363 a minute later, exactly the one-second count, so the stop
        // added no steps.
        QCOMPARE(b.board.location(), qint64(363));
        // With IP2 still on, PH has nowhere to go; PJ waits for IP1, which is on too.
        b.run({"{PH}", "+1000"});
        // IP2 is still on, so PH does not start and the location is unchanged after a second.
        QCOMPARE(b.board.location(), qint64(363));
        // IP1 was turned on above and must be cleared, or PJ would not start either.
        b.board.set_input(1, false);
        // PJ runs down for half a second.
        b.run({"{PJ}", "+500"});
        QVERIFY(b.board.moving());
        const qint64 reached = b.board.position();
        // The value lies between 0 and 363, so the motor has moved back but has not reached the
        // old home.
        QVERIFY(reached > 0 && reached < 363);
        b.board.set_input(1, true); // PJ makes the place where IP1 came home
        b.ms += 60000;
        // A minute later nothing has moved since IP1 came on, and with home at that place the
        // location reads 0.
        QCOMPARE(b.board.position(), reached);
        QCOMPARE(b.board.home(), reached);
        QCOMPARE(b.board.location(), qint64(0));
    }

    void pin_states_data() {
        QTest::addColumn<QList<int>>("on");
        QTest::addColumn<QByteArray>("reply");
        // The {CV} fields are IP1 to IP4 in order, with 1 for on.
        QTest::newRow("none") << QList<int>{} << QByteArray("[0,0,0,0]");
        QTest::newRow("IP1") << QList<int>{1} << QByteArray("[1,0,0,0]");
        QTest::newRow("IP2") << QList<int>{2} << QByteArray("[0,1,0,0]");
        QTest::newRow("IP3") << QList<int>{3} << QByteArray("[0,0,1,0]");
        // The order of the set_input calls does not matter: pins 4 and 1 give fields 1 and 4.
        QTest::newRow("IP4 and IP1") << QList<int>{4, 1} << QByteArray("[1,0,0,1]");
        QTest::newRow("all") << QList<int>{1, 2, 3, 4} << QByteArray("[1,1,1,1]");
    }
    void pin_states() {
        QFETCH(QList<int>, on);
        QFETCH(QByteArray, reply);
        Bench b;
        for (int pin : on)
            b.board.set_input(pin, true);
        QCOMPARE(b.board.command("{CV}").reply, reply);
    }

    void limit_switches_show_on_the_pins() {
        Bench b;
        b.board.set_limits(-100, 250);
        // At 0 the motor is between -100 and 250, so neither switch is on.
        QCOMPARE(b.board.command("{CV}").reply, QByteArray("[0,0,0,0]"));
        b.run({"{IE300}", "+60000"});
        // 300 is at or above 250, so IP2 reads on.
        QCOMPARE(b.board.command("{CV}").reply, QByteArray("[0,1,0,0]"));
        // From 300, {IE-500} ends at -200, at or below -100, so IP1 reads on and IP2 off.
        b.run({"{IE-500}", "+60000"});
        QCOMPARE(b.board.command("{CV}").reply, QByteArray("[1,0,0,0]"));
    }

    void sequence_is_stored_line_by_line() {
        Bench b;
        b.board.feed("{CE1,3,2,1000,200,600,5,20,0}{CE2,3,8,,,,,,-1}{CE3,3,11,-5,1,32767,0,0,2}");
        // The sequence has as many slots as the count says.
        QCOMPARE(b.board.sequence().size(), std::size_t(3));
        // The fields after the line number and count become the SequenceLine, in order.
        const SequenceLine first{2, 1000, 200, 600, 5, 20, 0};
        SequenceLine second;
        second.instruction = 8;
        const SequenceLine third{11, -5, 1, 32767, 0, 0, 2};
        // Each slot is an optional that is filled once its line arrives.
        QCOMPARE(b.board.sequence()[0], std::optional(first));
        QCOMPARE(b.board.sequence()[1], std::optional(second));
        QCOMPARE(b.board.sequence()[2], std::optional(third));
        // A new upload starts with its first line and replaces the old sequence.
        b.board.feed("{CE1,1,9,0,200,600,5,20,0}");
        QCOMPARE(b.board.sequence().size(), std::size_t(1));
        QCOMPARE(b.board.sequence()[0]->instruction, 9);
        // A line of another length also starts afresh.
        b.board.feed("{CE2,2,1,0,200,600,5,20,0}");
        QCOMPARE(b.board.sequence().size(), std::size_t(2));
        QVERIFY(!b.board.sequence()[0]);
        QCOMPARE(b.board.sequence()[1]->instruction, 1);
    }

    // {CG2} runs the stored lines in order, each with its own profile, then dwells.
    void sequence_replay_in_time() {
        Bench b;
        // Line 1: IE 300 at 200..600 ramp 5: 150 steps accelerating (8325 ticks) and
        // 150 braking, 16650 ticks. Line 2: IE -100, 6550 ticks, then 0.5 s of dwell.
        b.board.feed("{CE1,2,2,300,200,600,5,0,0}{CE2,2,2,-100,,,,50,-1}");
        // {CG2} starts the replay at ms 0.
        b.board.command("{CG2}");
        QVERIFY(b.board.replaying());
        b.ms = 16650 / 14; // 1189
        QCOMPARE(b.board.location(), qint64(299));
        b.ms = 1190;
        QCOMPARE(b.board.location(), qint64(300));
        QVERIFY(b.board.moving());  // line 2 under way
        b.ms = (16650 + 6550) / 14; // 1657
        QCOMPARE(b.board.location(), qint64(201));
        b.ms = 1658;
        QCOMPARE(b.board.location(), qint64(200));
        QVERIFY(!b.board.moving());
        QVERIFY(b.board.replaying()); // dwelling
        b.ms = 2157;
        QVERIFY(b.board.replaying());
        b.ms = 2158;
        // At 2158 the dwell is over and the replay ends.
        QVERIFY(!b.board.replaying());
        // The same sequence again, from where the motor is now.
        b.board.command("{CG2}");
        b.ms += 60000;
        QCOMPARE(b.board.location(), qint64(400));
    }

    void sequence_lines_carry_their_profile_and_dwell() {
        Bench b;
        // Line 1 waits one second after setting home; line 2 then runs at 700 steps/s
        // with no ramp: 700 steps of 20 ticks take exactly one second.
        b.board.feed("{CE1,2,10,,,,,100,}{CE2,2,2,700,700,700,0,0,1}");
        // {CG2} arrives at ms 60000 with the motor at 50.
        b.run({"{IE50}", "+60000", "{CG2}"});
        // Home is already 50 at the moment {CG2} arrives.
        QCOMPARE(b.board.home(), qint64(50));
        // This is 999 ms into a dwell of 100, which lasts 1000 ms, so the board is still waiting.
        b.ms += 999;
        QVERIFY(!b.board.moving());
        b.ms += 1;
        QVERIFY(b.board.moving());
        b.ms += 999;
        QVERIFY(b.board.moving());
        b.ms += 1;
        // 700 steps x 20 ticks = 14000 ticks = 1000 ms, and with a dwell of 0 the replay ends
        // there.
        QVERIFY(!b.board.replaying());
        QCOMPARE(b.settings(), QByteArray("[700,700,700,0,1,1]"));
    }

    void sequence_replay_stops_on_command() {
        Bench b;
        b.board.feed("{CE1,2,2,100000,200,600,5,0,0}{CE2,2,2,1000,200,600,5,0,0}");
        b.run({"{CG2}", "+1000"});
        // {CS31} stops the replay mid-line and answers the 363 steps reached.
        QCOMPARE(b.board.command("{CS31}").reply, QByteArray("[363]"));
        b.ms += 60000;
        QVERIFY(!b.board.replaying());
        QCOMPARE(b.board.location(), qint64(363));
        // Nothing stored: {CG2} does nothing.
        Bench empty;
        // With no lines stored, {CG2} starts nothing.
        empty.board.command("{CG2}");
        QVERIFY(!empty.board.replaying());
        QVERIFY(!empty.board.moving());
    }

    // Commands come with no terminator, in pieces, with noise between them.
    void command_stream() {
        Bench b;
        // An unclosed frame yields no Exchange, and its bytes wait for the rest.
        QCOMPARE(b.board.feed("{C").size(), std::size_t(0));
        // The next piece closes the frame, giving one whole {CU}.
        const auto got = b.board.feed("U}");
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got[0].command, QByteArray("{CU}"));
        QCOMPARE(got[0].reply, QByteArray("[0,200,600,5,0,1]"));
        // Bytes outside braces are dropped, and a new "{" abandons the unclosed "{CU", so only
        // {CI250}, {CV} and {CB7} come out.
        const auto noisy = b.board.feed("\r\nxx}{CI250}zz]{CU{CV}\x01{CB7}");
        QCOMPARE(noisy.size(), std::size_t(3));
        QCOMPARE(noisy[0].command, QByteArray("{CI250}"));
        QCOMPARE(noisy[1].command, QByteArray("{CV}")); // the broken {CU is lost
        QCOMPARE(noisy[1].reply, QByteArray("[0,0,0,0]"));
        // Both {CI250} and {CB7} from the noisy piece took effect.
        QCOMPARE(b.settings(), QByteArray("[0,250,600,7,0,1]"));
    }

    void a_frame_that_never_closes_is_bounded() {
        Bench b;
        // This is "{CI" followed by 1 << 20 = 1048576 digits, with no closing brace.
        QByteArray endless = "{CI";
        endless += QByteArray(1 << 20, '5');
        const auto got = b.board.feed(endless);
        // The overlong frame gives exactly one Exchange, not one per digit.
        QCOMPARE(got.size(), std::size_t(1)); // reported once as not understood
        QVERIFY(!got[0].understood);
        // However long the open frame runs, the board holds at most kMaxFrame bytes of it.
        QVERIFY(b.board.buffered() <= BoardModel::kMaxFrame);
        // More digits for the same open frame still stay within the bound.
        b.board.feed(QByteArray(1 << 20, '5'));
        QVERIFY(b.board.buffered() <= BoardModel::kMaxFrame);
        // Its closing brace ends it, unused; the next command is taken.
        const auto after = b.board.feed("5}{CU}");
        QCOMPARE(after.size(), std::size_t(1));
        QCOMPARE(after[0].reply, QByteArray("[0,200,600,5,0,1]"));
    }

    void faults_shape_the_reply_data() {
        QTest::addColumn<QByteArray>("garbage");
        QTest::addColumn<bool>("no_bracket");
        QTest::addColumn<bool>("no_reply");
        QTest::addColumn<QByteArray>("cu");
        QTest::addColumn<QByteArray>("cs31");
        QTest::newRow("none") << QByteArray() << false << false << QByteArray("[0,200,600,5,0,1]")
                              << QByteArray("[0]");
        // The garbage is sent before the reply.
        QTest::newRow("garbage") << QByteArray("#?~") << false << false
                                 << QByteArray("#?~[0,200,600,5,0,1]") << QByteArray("#?~[0]");
        // no_bracket drops the closing "]".
        QTest::newRow("no bracket")
            << QByteArray() << true << false << QByteArray("[0,200,600,5,0,1") << QByteArray("[0");
        // no_reply suppresses the reply even with garbage set.
        QTest::newRow("no reply") << QByteArray("#") << false << true << QByteArray()
                                  << QByteArray();
    }
    void faults_shape_the_reply() {
        QFETCH(QByteArray, garbage);
        QFETCH(bool, no_bracket);
        QFETCH(bool, no_reply);
        QFETCH(QByteArray, cu);
        QFETCH(QByteArray, cs31);
        Bench b;
        Faults f;
        f.garbage = garbage;
        f.no_bracket = no_bracket;
        f.no_reply = no_reply;
        b.board.set_faults(f);
        const Exchange ex = b.board.command("{CU}");
        // Even with no_reply, the command still counts as one that answers; only what is sent
        // changes.
        QVERIFY(ex.answers);
        QCOMPARE(ex.reply, cu);
        // The faults shape the reply to {CS31} the same way as the reply to {CU}.
        QCOMPARE(b.board.command("{CS31}").reply, cs31);
        // Commands that do not answer stay silent whatever the fault.
        QCOMPARE(b.board.command("{CI300}").reply, QByteArray());
    }
};

// This supplies main() without a GUI application and runs every private slot.
QTEST_GUILESS_MAIN(TestBoardModel)
#include "test_board_model.moc"

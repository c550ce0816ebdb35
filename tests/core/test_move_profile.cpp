// How long the motor takes for each step of a move, in 1/14000 s, and where a move
// spends its time.
#include "core/move_profile.h"
#include "core/window_place.h"

#include <QTest>
#include <algorithm>
#include <array>

using namespace korvan;

class TestMoveProfile : public QObject {
    Q_OBJECT

  private slots:
    // Each period is 14000 / rate ticks with halves to even: 14000/800 = 17.5 goes up to 18,
    // 14000/1120 = 12.5 goes down to 12, and 14000/32767 is below one tick and is held at 1.
    void periods_round_halves_to_even_data() {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<qint64>("period");
        QTest::newRow("200") << qint64(200) << qint64(70);
        QTest::newRow("600") << qint64(600) << qint64(23);
        QTest::newRow("60") << qint64(60) << qint64(233);
        QTest::newRow("800: 17.5 up to 18") << qint64(800) << qint64(18);
        QTest::newRow("1120: 12.5 down to 12") << qint64(1120) << qint64(12);
        QTest::newRow("14000") << qint64(14000) << qint64(1);
        QTest::newRow("32767: never below one tick") << qint64(32767) << qint64(1);
        QTest::newRow("1") << qint64(1) << qint64(14000);
    }
    void periods_round_halves_to_even() {
        QFETCH(qint64, rate);
        QFETCH(qint64, period);
        QCOMPARE(period_for_rate(rate), period);
    }

    // The first ramp x (start - final + 1) steps of a run take the ramp time that
    // the program's Time label shows.
    void ramp_takes_the_ramp_time_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("ramp");
        QTest::addColumn<qint64>("sum");
        // For 200, 600, 5 the periods run from 70 down to 23, 48 of them at 5 steps each, so 240
        // steps take 5 × (23 + … + 70) = 5 × 2232 = 11160 ticks.
        QTest::newRow("200 600 5") << qint64(200) << qint64(600) << qint64(5) << qint64(11160);
        QTest::newRow("60 200 5") << qint64(60) << qint64(200) << qint64(5) << qint64(124230);
        QTest::newRow("100 300 5") << qint64(100) << qint64(300) << qint64(5) << qint64(43945);
        QTest::newRow("500 800 5") << qint64(500) << qint64(800) << qint64(5) << qint64(1265);
        QTest::newRow("200 600 10") << qint64(200) << qint64(600) << qint64(10) << qint64(22320);
        QTest::newRow("400 1120 100")
            << qint64(400) << qint64(1120) << qint64(100) << qint64(56400);
        // Equal rates leave the single period 70, so the ramp is 10 steps of 70 ticks, 700.
        QTest::newRow("200 200 10") << qint64(200) << qint64(200) << qint64(10) << qint64(700);
    }
    void ramp_takes_the_ramp_time() {
        QFETCH(qint64, start);
        QFETCH(qint64, max);
        QFETCH(qint64, ramp);
        QFETCH(qint64, sum);
        // steps counts every period from ps down to pf inclusive, ramp steps at each.
        const qint64 ps = period_for_rate(start), pf = period_for_rate(max);
        const qint64 steps = ramp * (ps - pf + 1);
        // -1 is an endless move, 2 × steps turns at once and 10 × steps cruises; the ramp must
        // take the same ticks in all three.
        for (const qint64 distance : {qint64(-1), 2 * steps, 10 * steps}) {
            const MoveProfile m(ps, pf, ramp, distance);
            QCOMPARE(m.ticks_for(steps), sum);
            // steps_in(t) counts the steps finished by tick t, so one tick short of the ramp's end
            // it reads one step fewer.
            QCOMPARE(m.steps_in(sum), steps);
            QCOMPARE(m.steps_in(sum - 1), steps - 1);
            // Then it runs at the maximum rate.
            QCOMPARE(m.ticks_for(steps + 1) - m.ticks_for(steps), pf);
        }
        // A move of twice the ramp brakes at once: the way down takes as long.
        const MoveProfile both(ps, pf, ramp, 2 * steps);
        // The way down mirrors the way up, so the whole move takes twice the ramp sum.
        QCOMPARE(both.ticks_for(2 * steps), 2 * sum);
    }

    // Every step against a plain step-by-step walk: a step takes the longer of its
    // accelerating period and that of the step as far from the end.
    void each_step_data() {
        QTest::addColumn<qint64>("ps");
        QTest::addColumn<qint64>("pf");
        QTest::addColumn<qint64>("ramp");
        QTest::addColumn<qint64>("distance");
        QTest::newRow("short, even") << qint64(70) << qint64(23) << qint64(5) << qint64(10);
        QTest::newRow("short, odd") << qint64(70) << qint64(23) << qint64(5) << qint64(15);
        QTest::newRow("partial level") << qint64(70) << qint64(23) << qint64(3) << qint64(101);
        QTest::newRow("long") << qint64(70) << qint64(23) << qint64(5) << qint64(1000);
        QTest::newRow("one step") << qint64(70) << qint64(23) << qint64(5) << qint64(1);
        QTest::newRow("ramp 1") << qint64(35) << qint64(12) << qint64(1) << qint64(77);
        QTest::newRow("no ramp") << qint64(70) << qint64(23) << qint64(0) << qint64(50);
        QTest::newRow("start faster than max")
            << qint64(23) << qint64(70) << qint64(5) << qint64(50);
        QTest::newRow("endless") << qint64(233) << qint64(70) << qint64(5) << qint64(-1);
    }
    void each_step() {
        QFETCH(qint64, ps);
        QFETCH(qint64, pf);
        QFETCH(qint64, ramp);
        QFETCH(qint64, distance);
        const MoveProfile m(ps, pf, ramp, distance);
        // The reference walk ramps only with a ramp of at least 1 and a start period above the
        // final one; otherwise every step takes pf, as in the no ramp and start faster than max
        // rows.
        const bool ramps = ramp >= 1 && ps > pf;
        // Period of step i counted from the start: one tick less for every ramp steps, never below
        // pf; with 70, 23, 5 steps 0 to 4 take 70 and steps 5 to 9 take 69.
        auto accel = [&](qint64 i) { return ramps ? std::max(pf, ps - i / ramp) : pf; };
        // An endless move is checked over its first 2000 steps only.
        const qint64 n = distance < 0 ? 2000 : distance;
        qint64 t = 0;
        for (qint64 k = 0; k < n; ++k) {
            // A step is never shorter than the step equally far from the end, so braking mirrors
            // the ramp; a 10-step move with 70, 23, 5 thus takes 70 ticks for every step.
            const qint64 period =
                distance < 0 ? accel(k) : std::max(accel(k), accel(distance - 1 - k));
            // One tick before step k ends it is not yet counted; at its last tick it is.
            QCOMPARE(m.steps_in(t + period - 1), k);
            t += period;
            QCOMPARE(m.ticks_for(k + 1), t);
            QCOMPARE(m.steps_in(t), k + 1);
        }
        // A finite move stops: long after its end steps_in stays at the distance.
        if (distance >= 0)
            QCOMPARE(m.steps_in(t + 1000000), distance);
    }

    // Where a move of the fields' values spends its time. The ramps are the periods
    // above the final one; the steps at the final period are cruise.
    void phases_of_fields_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("ramp");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("cruise");
        QTest::addColumn<qint64>("down");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("peak_period");
        QTest::addColumn<QString>("ramp_text");
        QTest::addColumn<QString>("total_text");
        // Each row gives the four fields as typed, then the expected up, cruise, down and total
        // ticks, the peak period, and the ramp and total times as text.
        auto row = [](const char* name, const char* start, const char* max, const char* ramp,
                      const char* steps, qint64 up, qint64 cruise, qint64 down, qint64 total,
                      qint64 peak, const char* ramp_text, const char* total_text) {
            QTest::newRow(name) << QString::fromLatin1(start) << QString::fromLatin1(max)
                                << QString::fromLatin1(ramp) << QString::fromLatin1(steps) << up
                                << cruise << down << total << peak << QString::fromLatin1(ramp_text)
                                << QString::fromLatin1(total_text);
        };
        // 47 periods from 70 down to 24, five steps each; then 530 steps at 23.
        row("1000 steps", "200", "600", "5", "1000", 11045, 530 * 23, 11045, 34280, 23, "0.79s",
            "2.45s");
        // Up and down take 11045 each, so 1000 steps total 22090 + 12190 = 34280 ticks; doubling
        // the steps adds only cruise, 1530 × 23.
        row("2000 steps", "200", "600", "5", "2000", 11045, 1530 * 23, 11045, 57280, 23, "0.79s",
            "4.09s");
        // A negative count moves the same distance the other way, so every time matches the
        // 1000-step row.
        row("the other way", "200", "600", "5", "-1000", 11045, 12190, 11045, 34280, 23, "0.79s",
            "2.45s");
        // Fifty steps up: ten full periods from 70 to 61, then fifty back.
        row("100 steps turn at the middle", "200", "600", "5", "100", 3275, 0, 3275, 6550, 61,
            "0.23s", "0.47s");
        // A single step is counted as ramp up: 70 ticks, no cruise and no way down.
        row("one step", "200", "600", "5", "1", 70, 0, 0, 70, 70, "0.01s", "0.01s");
        // 470 is two ramps of 235 steps from 70 to 24, so the move never reaches period 23 and
        // peaks at 24.
        row("twice the ramp: one period short of the maximum", "200", "600", "5", "470", 11045, 0,
            11045, 22090, 24, "0.79s", "1.58s");
        // One step more than 470 is a single step at period 23, counted as cruise.
        row("one step more: one at the maximum", "200", "600", "5", "471", 11045, 23, 11045, 22113,
            23, "0.79s", "1.58s");
        // Equal rates leave nothing to ramp: 100 steps at 70 ticks take 7000, shown as 0.50s.
        row("start at the maximum: no ramp", "200", "200", "10", "100", 0, 7000, 0, 7000, 70,
            "0.00s", "0.50s");
        // A start rate above the max rate does not run faster: every step takes Max Rate's period,
        // 70.
        row("start above the maximum", "600", "200", "5", "100", 0, 7000, 0, 7000, 70, "0.00s",
            "0.50s");
        // Ramp factor 0 runs every step at the final period: 100 × 23 = 2300 ticks, 0.16s.
        row("ramp factor 0", "200", "600", "0", "100", 0, 2300, 0, 2300, 23, "0.00s", "0.16s");
        // 12.5 rounds to 12: 23 periods from 35 to 13, a hundred steps each.
        row("1120 rounds to period 12", "400", "1120", "100", "10000", 55200, 5400 * 12, 55200,
            175200, 12, "3.94s", "12.51s");
        // Rate 1 is period 14000 and 32767 is period 1, so each ramp has 13999 periods from 14000
        // down to 2 with 32767 steps at each; the rest of the 2147483647 steps run at period 1,
        // and the total of about 6.4e12 ticks still fits qint64.
        row("the longest move", "1", "32767", "32767", "2147483647",
            32767LL * (13999LL * 14000 - 13999LL * 13998 / 2), 2147483647LL - 2 * 32767LL * 13999,
            32767LL * (13999LL * 14000 - 13999LL * 13998 / 2),
            2 * 32767LL * (13999LL * 14000 - 13999LL * 13998 / 2) + 2147483647LL -
                2 * 32767LL * 13999,
            1, "229385381.16s", "458858624.69s");
    }
    void phases_of_fields() {
        QFETCH(QString, start);
        QFETCH(QString, max);
        QFETCH(QString, ramp);
        QFETCH(QString, steps);
        QFETCH(qint64, up);
        QFETCH(qint64, cruise);
        QFETCH(qint64, down);
        QFETCH(qint64, total);
        QFETCH(qint64, peak_period);
        QFETCH(QString, ramp_text);
        QFETCH(QString, total_text);
        // With true the Steps field sets the distance; with false, as in
        // ramp_only_without_a_step_count, Steps is not used for it.
        const FieldsMove move = move_of_fields(start, max, ramp, steps, true);
        QVERIFY2(move.profile, qPrintable(move.problem));
        QVERIFY(!move.ramp_only);
        const MovePhases p = move.profile->phases();
        QCOMPARE(p.up_ticks, up);
        QCOMPARE(p.cruise_ticks, cruise);
        QCOMPARE(p.down_ticks, down);
        QCOMPARE(p.total_ticks(), total);
        // The phases must agree with the step-by-step profile: their ticks with ticks_for over the
        // whole distance, their steps with the distance.
        QCOMPARE(move.profile->ticks_for(move.profile->distance()), total);
        QCOMPARE(p.steps(), move.profile->distance());
        QCOMPARE(p.cruise_ticks, p.cruise_steps * move.profile->final_period());
        QCOMPARE(p.peak_period, peak_period);
        // seconds_text gives ticks / 14000 rounded to two decimals: 11045 ticks are 0.7889 s,
        // shown as 0.79s, and 175200 are 12.514 s, shown as 12.51s.
        QCOMPARE(seconds_text(p.up_ticks, QLocale::c()), ramp_text);
        QCOMPARE(seconds_text(p.total_ticks(), QLocale::c()), total_text);
    }

    void short_moves_never_reach_the_maximum_rate() {
        const FieldsMove move = move_of_fields("200", "600", "5", "100", true);
        QVERIFY(move.profile);
        const MovePhases p = move.profile->phases();
        QVERIFY(!p.cruises());
        // A 100-step move turns at period 61, so its peak is 14000 / 61, about 229.5 steps per
        // second, well short of the 600 asked.
        QCOMPARE(p.peak_rate(), 14000.0 / 61);
        QVERIFY(p.peak_rate() < 600);
        const MovePhases long_move =
            move_of_fields("200", "600", "5", "1000", true).profile->phases();
        QVERIFY(long_move.cruises());
        // The maximum rate as the board runs it: a whole period of 23 ticks.
        QCOMPARE(long_move.peak_rate(), 14000.0 / 23);
    }

    // Where a window that serves another opens: beside it, on screen, over none of it.
    void placement_beside_the_served_window_data() {
        QTest::addColumn<QRect>("served");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("placed");
        // The served window spans x 100 to 516; the new one opens 8 pixels right of it at 525,
        // level with its top.
        QTest::newRow("room on the right") << QRect(100, 100, 417, 430) << QSize(620, 470)
                                           << QSize(300, 200) << QRect(525, 100, 620, 470);
        // The served window starts at 700; the new one ends 8 pixels left of it, at 72 + 620 =
        // 692.
        QTest::newRow("room on the left only") << QRect(700, 100, 417, 430) << QSize(620, 470)
                                               << QSize(300, 200) << QRect(72, 100, 620, 470);
        // At y 800 its bottom would pass 1024, so it is lifted to 1024 − 470 = 554.
        QTest::newRow("near the bottom: lifted onto the screen")
            << QRect(100, 800, 417, 200) << QSize(620, 470) << QSize(300, 200)
            << QRect(525, 554, 620, 470);
        // PC Control in the middle of the screen: neither side holds the window whole.
        QTest::newRow("PC Control in the middle: shrunk beside it")
            << QRect(431, 295, 417, 433) << QSize(620, 470) << QSize(300, 200)
            << QRect(856, 295, 424, 470);
        // The Traffic Log from the Teach window in the middle of a 1024-pixel screen.
        QTest::newRow("Teach in the middle: the log below it, shorter")
            << QRect(430, 256, 420, 513) << QSize(1000, 410) << QSize(480, 160)
            << QRect(280, 777, 1000, 247);
        // Wanted 3000 × 3000 is cut to what the screen holds right of the 100-pixel window and the
        // gap: 1172 × 1024 at x 108.
        QTest::newRow("larger than the screen") << QRect(0, 0, 100, 100) << QSize(3000, 3000)
                                                << QSize(300, 200) << QRect(108, 0, 1172, 1024);
    }
    void placement_beside_the_served_window() {
        QFETCH(QRect, served);
        QFETCH(QSize, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QRect, placed);
        // On this screen the PC Control row leaves 423 pixels left of x 431 and 424 right of 856,
        // so the window goes right at width 424; in the Teach row both sides leave 422, under the
        // 480 minimum, and the window goes below at 769 + 8 = 777, cut to height 247.
        const QRect screen(0, 0, 1280, 1024);
        const QRect r = place_beside(served, wanted, minimum, screen);
        QCOMPARE(r, placed);
        QVERIFY(screen.contains(r));
        QVERIFY(!r.intersects(served));
    }

    // With no room beside it, it covers as little of the window it serves as it can.
    void placement_with_no_room_beside() {
        const QRect screen(0, 0, 800, 600);
        const QRect teach(0, 0, 420, 513);
        // On 800 × 600 the 420-wide window leaves 380 pixels beside it, under the 480 minimum, and
        // fewer than 160 rows below its bottom at 513, so the window takes the full width at its
        // minimum height.
        const QRect r = place_beside(teach, QSize(1000, 410), QSize(480, 160), screen);
        QVERIFY(screen.contains(r));
        QCOMPARE(r.size(), QSize(800, 160));
        // 440 + 160 ends exactly at the screen's bottom edge, 600.
        QCOMPARE(r.top(), 440); // over the last 73 pixels of it only
    }

    // Steps as the board reads them: a sign and digits only.
    void whole_steps_are_drawn() {
        // A plus sign, a minus sign and leading zeros are all read; the distance is the count
        // without its sign.
        const std::pair<const char*, qint64> cases[] = {
            {"1000", 1000}, {"+1000", 1000}, {"-1000", 1000}, {"0001000", 1000}, {"1", 1}};
        for (const auto& [steps, distance] : cases) {
            const FieldsMove move = move_of_fields("200", "600", "5", steps, true);
            QVERIFY2(move.profile, steps);
            QCOMPARE(move.profile->distance(), distance);
        }
    }

    // The Time label counts the first `ramp` steps at the final period as ramp; the
    // model counts them as cruise. The move takes as long either way.
    void the_time_label_counts_one_level_more() {
        const std::array<std::array<const char*, 3>, 3> fields{
            {{"200", "600", "5"}, {"60", "200", "5"}, {"400", "1120", "100"}}};
        for (const auto& f : fields) {
            const auto label = ramp_profile(f[0], f[1], f[2]);
            QVERIFY(label);
            const MovePhases p = move_of_fields(f[0], f[1], f[2], "100000", true).profile->phases();
            // The label adds ramp × final period on top of the model's up ticks: for 200, 600, 5
            // that is 11045 + 5 × 23 = 11160, the sum found in ramp_takes_the_ramp_time.
            QCOMPARE(p.up_ticks + qint64(label->ramp_factor) * label->final_period, label->sum);
        }
    }

    // An instruction that sends no step count: the ramp to the maximum rate, one step
    // there, and back, whatever Steps holds.
    void ramp_only_without_a_step_count() {
        for (const QString& steps :
             {QStringLiteral("2000"), QStringLiteral(""), QStringLiteral("x")}) {
            // With false the Steps text is not read, so 2000, empty and x all give 235 steps up to
            // period 24, one step at 23 and 235 steps back.
            const FieldsMove move = move_of_fields("200", "600", "5", steps, false);
            QVERIFY2(move.profile, qPrintable(move.problem));
            QVERIFY(move.ramp_only);
            const MovePhases p = move.profile->phases();
            QCOMPARE(p.up_ticks, 11045);
            QCOMPARE(p.cruise_ticks, 23);
            QCOMPARE(p.down_ticks, 11045);
            QCOMPARE(p.peak_period, 23);
        }
        // With the start above the max there is nothing to ramp, so the move is that one step at
        // period 70.
        const FieldsMove flat = move_of_fields("600", "200", "5", "", false);
        QVERIFY(flat.profile);
        QCOMPARE(flat.profile->phases().total_ticks(), 70);
    }

    void fields_that_cannot_be_drawn_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("ramp");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("problem");
        const QString start_range =
            QStringLiteral("Start Rate must lie between 1 and 32767 steps per second.");
        const QString max_range =
            QStringLiteral("Max Rate must lie between 1 and 32767 steps per second.");
        const QString ramp_range = QStringLiteral("Ramp Factor must lie between 0 and 32767.");
        const QString steps_range =
            QStringLiteral("Steps must lie between -2147483648 and 2147483647.");
        // Empty or non-numeric rates are reported as reading 0, while -200 and 0.5 fail the 1 to
        // 32767 range instead.
        QTest::newRow("empty start rate") << ""
                                          << "600"
                                          << "5"
                                          << "1000" << QStringLiteral("Start Rate reads as 0.");
        QTest::newRow("max rate not a number") << "200"
                                               << "fast"
                                               << "5"
                                               << "1000" << QStringLiteral("Max Rate reads as 0.");
        QTest::newRow("negative start rate") << "-200"
                                             << "600"
                                             << "5"
                                             << "1000" << start_range;
        QTest::newRow("half a step per second") << "0.5"
                                                << "600"
                                                << "5"
                                                << "1000" << start_range;
        QTest::newRow("max rate too high") << "200"
                                           << "40000"
                                           << "5"
                                           << "1000" << max_range;
        QTest::newRow("negative ramp factor") << "200"
                                              << "600"
                                              << "-1"
                                              << "1000" << ramp_range;
        QTest::newRow("ramp factor too big") << "200"
                                             << "600"
                                             << "32768"
                                             << "1000" << ramp_range;
        // 2147483648 is one past the largest 32-bit signed value.
        QTest::newRow("steps beyond 32 bits") << "200"
                                              << "600"
                                              << "5"
                                              << "2147483648" << steps_range;
        // -0 is a whole number but zero, so it gets its own message.
        QTest::newRow("no steps") << "200"
                                  << "600"
                                  << "5"
                                  << "-0"
                                  << QStringLiteral("Steps reads as 0: the motor does not move.");
        // The command carries Steps as typed, and the board takes only a sign and digits.
        const char* const not_whole[] = {"1e3",          "1000.7", "1 000", "1,000", " 1000",
                                         "1000 ",        "",       "-",     "1e300", "0x10",
                                         "\u0661\u0662", "12abc"};
        // Each of these is refused with its text quoted: exponents, decimals, spaces, a grouping
        // comma, empty text, a lone sign, hex and trailing letters among them.
        for (const char* steps : not_whole) {
            const QString text = QString::fromUtf8(steps);
            QTest::addRow("steps \"%s\"", steps)
                << "200"
                << "600"
                << "5" << text
                << QStringLiteral("Steps \"%1\" is not a whole number of steps").arg(text);
        }
        // Forty 1s and an x are quoted as their first 24 characters and an ellipsis.
        QTest::newRow("a long text is cut short")
            << "200"
            << "600"
            << "5" << QStringLiteral("1").repeated(40) + u'x'
            << QStringLiteral("Steps \"%1\u2026\" is not a whole number of steps")
                   .arg(QStringLiteral("1").repeated(24));
    }
    void fields_that_cannot_be_drawn() {
        QFETCH(QString, start);
        QFETCH(QString, max);
        QFETCH(QString, ramp);
        QFETCH(QString, steps);
        QFETCH(QString, problem);
        const FieldsMove move = move_of_fields(start, max, ramp, steps, true);
        QVERIFY(!move.profile);
        QCOMPARE(move.problem, problem);
    }

    // The levels a plot draws: each run is steps at one period, back to back, and
    // agrees with the step-by-step times.
    void runs_follow_the_steps_data() {
        // Reuses every each_step row and adds one with ps 233, pf 70 and ramp 7 over 3001 steps.
        each_step_data();
        QTest::newRow("long, partial levels")
            << qint64(233) << qint64(70) << qint64(7) << qint64(3001);
    }
    void runs_follow_the_steps() {
        QFETCH(qint64, ps);
        QFETCH(qint64, pf);
        QFETCH(qint64, ramp);
        QFETCH(qint64, distance);
        const MoveProfile m(ps, pf, ramp, distance);
        const std::vector<PeriodRun> runs = m.runs();
        const MovePhases p = m.phases();
        qint64 step = 0, tick = 0;
        // Each run must start where the last one ended, its period must be the length of its first
        // step, and its end must match ticks_for after its steps.
        for (size_t i = 0; i < runs.size(); ++i) {
            const PeriodRun& r = runs[i];
            QVERIFY(r.steps > 0);
            QCOMPARE(r.start_tick, tick);
            QCOMPARE(m.ticks_for(step + 1) - m.ticks_for(step), r.period);
            QCOMPARE(m.ticks_for(step + r.steps), r.end_tick());
            step += r.steps;
            tick = r.end_tick();
        }
        // Together the runs cover every step and every tick of the phases.
        QCOMPARE(step, p.steps());
        QCOMPARE(tick, p.total_ticks());
        if (distance >= 0)
            QCOMPARE(step, distance);
        // Never more levels than the ramp has periods, each way, and the cruise.
        QVERIFY(qint64(runs.size()) <= 2 * (m.start_period() - m.final_period()) + 1 + 1);
    }

    void the_longest_move_has_few_levels() {
        // The most negative 32-bit count moves 2147483648 steps, one more than the largest
        // positive count.
        const FieldsMove move = move_of_fields("1", "32767", "32767", "-2147483648", true);
        QVERIFY(move.profile);
        const std::vector<PeriodRun> runs = move.profile->runs();
        // 13999 levels up from period 14000 to 2, one at period 1, and 13999 back down.
        QCOMPARE(qint64(runs.size()), 2 * 13999 + 1);
        QCOMPARE(runs.back().end_tick(), move.profile->phases().total_ticks());
    }

    void huge_times_stay_exact() {
        // An endless run for a day at 14000 steps/s after a slow start.
        const MoveProfile m(14000, 1, 32767, -1);
        // A day is 86400 × 14000 = 1,209,600,000 ticks.
        const qint64 day = 24LL * 3600 * kTicksPerSecond;
        // steps_in must give the last step that ends within the day: that step ends by then and
        // the next one does not.
        const qint64 n = m.steps_in(day);
        QVERIFY(m.ticks_for(n) <= day);
        QVERIFY(m.ticks_for(n + 1) > day);
    }
};

QTEST_GUILESS_MAIN(TestMoveProfile)
#include "test_move_profile.moc"

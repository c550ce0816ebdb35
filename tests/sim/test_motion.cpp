// How long the simulated motor takes for each step of a move, in 1/14000 s.
#include "sim/motion.h"

#include <QTest>
#include <algorithm>

using namespace korvan::sim;

// Checks the profile against tick counts worked by hand and against a plain step-by-step model, so
// any change to rounding or to the ramp rule shows up here.
class TestMotion : public QObject {
    Q_OBJECT

  private slots:
    // The period is 14000 divided by the rate, with halves rounded to the even neighbour and a
    // floor of one. 14000/800 = 17.5 goes up to 18, 14000/1120 = 12.5 goes down to 12, and
    // 14000/32767 ≈ 0.43 stays at 1 rather than 0.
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
        QTest::newRow("200 600 5") << qint64(200) << qint64(600) << qint64(5) << qint64(11160);
        QTest::newRow("60 200 5") << qint64(60) << qint64(200) << qint64(5) << qint64(124230);
        QTest::newRow("100 300 5") << qint64(100) << qint64(300) << qint64(5) << qint64(43945);
        QTest::newRow("500 800 5") << qint64(500) << qint64(800) << qint64(5) << qint64(1265);
        QTest::newRow("200 600 10") << qint64(200) << qint64(600) << qint64(10) << qint64(22320);
        QTest::newRow("400 1120 100")
            << qint64(400) << qint64(1120) << qint64(100) << qint64(56400);
        QTest::newRow("200 200 10") << qint64(200) << qint64(200) << qint64(10) << qint64(700);
    }
    // The sum is ramp times every period from start to final. For 200, 600, 5 that is 5 × (70 + 69
    // + … + 23) = 5 × 2232 = 11160 ticks.
    void ramp_takes_the_ramp_time() {
        QFETCH(qint64, start);
        QFETCH(qint64, max);
        QFETCH(qint64, ramp);
        QFETCH(qint64, sum);
        const qint64 ps = period_for_rate(start), pf = period_for_rate(max);
        // Each period from ps down to pf, both ends included, is held for ramp steps. Periods 70
        // to 23 with ramp 5 give 5 × 48 = 240 steps.
        const qint64 steps = ramp * (ps - pf + 1);
        // The ramp must be the same for an endless run (-1) and for moves long enough that braking
        // has not yet begun at step steps + 1. At 480 steps, step 240 mirrors step 239, which is
        // already at pf.
        for (const qint64 distance : {qint64(-1), 2 * steps, 10 * steps}) {
            const MotionProfile m(ps, pf, ramp, distance);
            QCOMPARE(m.ticks_for(steps), sum);
            QCOMPARE(m.steps_in(sum), steps);
            // steps_in inverts ticks_for exactly: the last ramp step is complete at sum ticks and
            // not one tick earlier.
            QCOMPARE(m.steps_in(sum - 1), steps - 1);
            // Then it runs at the maximum rate.
            QCOMPARE(m.ticks_for(steps + 1) - m.ticks_for(steps), pf);
        }
        // A move of twice the ramp brakes at once: the way down takes as long.
        const MotionProfile both(ps, pf, ramp, 2 * steps);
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
        const MotionProfile m(ps, pf, ramp, distance);
        const bool ramps = ramp >= 1 && ps > pf;
        // Step i takes ps minus one tick per ramp steps, never less than pf. Without a ramp, or
        // when ps is not above pf, every step takes pf, so the start-faster-than-max row runs at
        // 70 throughout.
        auto accel = [&](qint64 i) { return ramps ? std::max(pf, ps - i / ramp) : pf; };
        const qint64 n = distance < 0 ? 2000 : distance;
        qint64 t = 0;
        for (qint64 k = 0; k < n; ++k) {
            const qint64 period =
                distance < 0 ? accel(k) : std::max(accel(k), accel(distance - 1 - k));
            // One tick before step k ends, only k steps are complete, so steps_in cannot round up.
            QCOMPARE(m.steps_in(t + period - 1), k);
            t += period;
            QCOMPARE(m.ticks_for(k + 1), t);
            QCOMPARE(m.steps_in(t), k + 1);
        }
        if (distance >= 0)
            QCOMPARE(m.steps_in(t + 1000000), distance);
    }

    // n is the largest step count finished within the day. ticks_for and steps_in must still
    // bracket it exactly at this many ticks and with ramp 32767.
    void huge_times_stay_exact() {
        // An endless run for a day at 14000 steps/s after a slow start.
        const MotionProfile m(14000, 1, 32767, -1);
        const qint64 day = 24LL * 3600 * kTicksPerSecond;
        const qint64 n = m.steps_in(day);
        QVERIFY(m.ticks_for(n) <= day);
        QVERIFY(m.ticks_for(n + 1) > day);
    }
};

QTEST_GUILESS_MAIN(TestMotion)
#include "test_motion.moc"

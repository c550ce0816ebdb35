#pragma once

#include "core/ramp_time.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <vector>

namespace korvan {

// A step at rate R takes 14000 / R ticks of 1/14000 second (its period).
inline constexpr qint64 kTicksPerMs = kTicksPerSecond / 1000;

// A step period for a rate in steps per second, rounded halves to even; at least 1.
qint64 period_for_rate(qint64 rate);

// Steps per second of a step period.
inline double rate_of_period(qint64 period) {
    return period > 0 ? double(kTicksPerSecond) / double(period) : 0.0;
}

// Where a move spends its steps and its time. Cruising is running at the final
// period; ramping is every period above it, so the steps at the final period count
// as cruise here, where the Time label counts their first `ramp` as the ramp's last.
struct MovePhases {
    qint64 up_steps = 0;
    qint64 cruise_steps = 0;
    qint64 down_steps = 0;
    qint64 up_ticks = 0;
    qint64 cruise_ticks = 0;
    qint64 down_ticks = 0;
    qint64 peak_period = 0; // the shortest period the move reaches; 0 when it makes no step

    qint64 steps() const { return up_steps + cruise_steps + down_steps; }
    qint64 total_ticks() const { return up_ticks + cruise_ticks + down_ticks; }
    double peak_rate() const { return rate_of_period(peak_period); }
    // Whether the move gets to the final period (the maximum rate).
    bool cruises() const { return cruise_steps > 0; }
};

// Consecutive steps at one period, in the order the motor makes them: one level of
// the rate a plot draws. A move has at most twice as many as the ramp has periods,
// plus one, however many steps it makes.
struct PeriodRun {
    qint64 start_tick = 0; // when its first step begins
    qint64 steps = 0;
    qint64 period = 0;

    qint64 end_tick() const { return start_tick + steps * period; }
    bool operator==(const PeriodRun&) const = default;
};

// How one move spends its time. The motor starts at the start period and makes
// `ramp` steps at each period, one tick shorter each time, down to the final
// period, where it stays; a move of known length brakes the same way in reverse,
// so that accelerating and braking each take the ramp time the program shows
// (ramp x (start + final) x (start - final + 1) / 2 ticks, counting the first
// `ramp` steps at the final period). A short move accelerates for its first half
// and brakes for its second.
class MoveProfile {
  public:
    // `distance` < 0: no end (a jog, or a run until an input).
    MoveProfile(qint64 start_period, qint64 final_period, qint64 ramp, qint64 distance);

    qint64 distance() const { return distance_; }
    // Ticks from the start until step `n` is complete (n <= distance when finite).
    qint64 ticks_for(qint64 n) const;
    // Steps complete after `ticks`.
    qint64 steps_in(qint64 ticks) const;

    // As the move runs them: a start rate at or above the maximum rate, or no ramp,
    // runs the whole move at the final period.
    qint64 start_period() const { return start_; }
    qint64 final_period() const { return final_; }
    qint64 ramp() const { return ramp_; }
    // Steps at periods above the final one on the way up of a long move.
    qint64 ramp_steps() const { return ramp_ * levels_; }

    // The move's phases; for an endless move, its way up only.
    MovePhases phases() const;
    // Its period levels in order; for an endless move, those of its way up.
    std::vector<PeriodRun> runs() const;
    // The same, handed to `f(const PeriodRun&)` one by one rather than kept.
    template <class F> void for_each_run(F&& f) const;

  private:
    qint64 accel_ticks(qint64 n) const; // the first n steps of an endless move

    qint64 start_;
    qint64 final_;
    qint64 ramp_;
    qint64 levels_; // periods above the final one, each held for `ramp_` steps
    qint64 distance_;
};

template <class F> void MoveProfile::for_each_run(F&& f) const {
    const MovePhases p = phases();
    qint64 t = 0;
    auto level = [&](qint64 steps, qint64 period) {
        const PeriodRun run{t, steps, period};
        f(run);
        t = run.end_tick();
    };
    // Up: `ramp_` steps at each period from the start period down.
    for (qint64 q = 0; q * ramp_ < p.up_steps; ++q)
        level(std::min(ramp_, p.up_steps - q * ramp_), start_ - q);
    if (p.cruise_steps > 0)
        level(p.cruise_steps, final_);
    // Down: the levels of a way up as long as it, last first.
    for (qint64 q = (p.down_steps + ramp_ - 1) / ramp_ - 1; q >= 0; --q)
        level(std::min(ramp_, p.down_steps - q * ramp_), start_ - q);
}

// The move a window's Start Rate, Max Rate, Ramp Factor and Steps describe, read as
// the Time label reads them, for a plot of it.
struct FieldsMove {
    std::optional<MoveProfile> profile; // nothing: the fields cannot be drawn
    QString problem;                    // then why, in a sentence for the user
    bool ramp_only = false;             // no step count: the ramp to the maximum rate and back
};

// `sends_steps` false (an instruction that sends no step count): the move is the ramp
// up to the maximum rate, one step there, and the ramp down. Otherwise a move of the
// absolute value of Steps, which must be a whole number as typed (the board ignores any
// other). The fields cannot be drawn when a rate reads as 0, when a value lies outside
// what the board takes (rates 1 to 32767, ramp factor 0 to 32767, a step count of 32
// bits) or when the move makes no step.
FieldsMove move_of_fields(const QString& start_rate, const QString& max_rate,
                          const QString& ramp_factor, const QString& steps, bool sends_steps);

} // namespace korvan

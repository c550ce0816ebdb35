#pragma once

#include <QtGlobal>

namespace korvan::sim {

// The board's time unit: one tick is 1/14000 second, and a step at rate R takes
// 14000 / R ticks (its period).
inline constexpr qint64 kTicksPerSecond = 14000;
inline constexpr qint64 kTicksPerMs = kTicksPerSecond / 1000;

// A step period for a rate in steps per second, rounded halves to even; at least 1.
qint64 period_for_rate(qint64 rate);

// How one move spends its time. The motor starts at the start period and makes
// `ramp` steps at each period, one tick shorter each time, down to the final
// period, where it stays; a move of known length brakes the same way in reverse,
// so that accelerating and braking each take the ramp time the program shows
// (ramp x (start + final) x (start - final + 1) / 2 ticks). A short move
// accelerates for its first half and brakes for its second.
class MotionProfile {
  public:
    // `distance` < 0: no end (a jog, or a run until an input).
    MotionProfile(qint64 start_period, qint64 final_period, qint64 ramp, qint64 distance);

    qint64 distance() const { return distance_; }
    // Ticks from the start until step `n` is complete (n <= distance when finite).
    qint64 ticks_for(qint64 n) const;
    // Steps complete after `ticks`.
    qint64 steps_in(qint64 ticks) const;

  private:
    qint64 accel_ticks(qint64 n) const; // the first n steps of an endless move

    qint64 start_;
    qint64 final_;
    qint64 ramp_;
    qint64 levels_; // periods above the final one, each held for `ramp_` steps
    qint64 distance_;
};

} // namespace korvan::sim

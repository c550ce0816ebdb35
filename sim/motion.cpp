#include "sim/motion.h"

#include "link/text_number.h"

#include <algorithm>

namespace korvan::sim {

qint64 period_for_rate(qint64 rate) {
    if (rate <= 0)
        return 1;
    const auto p = round_half_even(double(kTicksPerSecond) / double(rate));
    return std::max<qint64>(1, p.value_or(1));
}

MotionProfile::MotionProfile(qint64 start_period, qint64 final_period, qint64 ramp, qint64 distance)
    : start_(std::max<qint64>(1, start_period)), final_(std::max<qint64>(1, final_period)),
      ramp_(ramp), distance_(distance) {
    // A start rate at or above the maximum rate, or no ramp: the whole move runs at
    // the maximum rate.
    if (ramp_ < 1 || start_ <= final_) {
        ramp_ = 1;
        start_ = final_;
    }
    levels_ = start_ - final_;
}

qint64 MotionProfile::accel_ticks(qint64 n) const {
    const qint64 ramp_steps = ramp_ * levels_;
    if (n < ramp_steps) {
        const qint64 q = n / ramp_;
        const qint64 rest = n % ramp_;
        return ramp_ * (q * start_ - q * (q - 1) / 2) + rest * (start_ - q);
    }
    const qint64 full = ramp_ * (levels_ * start_ - levels_ * (levels_ - 1) / 2);
    return full + (n - ramp_steps) * final_;
}

qint64 MotionProfile::ticks_for(qint64 n) const {
    if (n <= 0)
        return 0;
    if (distance_ < 0)
        return accel_ticks(n);
    n = std::min(n, distance_);
    // Step k takes the longer of its accelerating and its braking period, so the
    // first ceil(d/2) steps accelerate and the rest mirror them.
    const qint64 half = (distance_ + 1) / 2;
    if (n <= half)
        return accel_ticks(n);
    return accel_ticks(half) + accel_ticks(distance_ - half) - accel_ticks(distance_ - n);
}

qint64 MotionProfile::steps_in(qint64 ticks) const {
    if (ticks <= 0)
        return 0;
    // Every step takes at least one tick.
    qint64 lo = 0, hi = distance_ < 0 ? ticks : std::min(ticks, distance_);
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo + 1) / 2;
        if (ticks_for(mid) <= ticks)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

} // namespace korvan::sim

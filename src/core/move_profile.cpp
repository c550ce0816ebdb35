#include "core/move_profile.h"

#include "link/text_number.h"

#include <algorithm>

namespace korvan {

qint64 period_for_rate(qint64 rate) {
    if (rate <= 0)
        return 1;
    const auto p = round_half_even(double(kTicksPerSecond) / double(rate));
    return std::max<qint64>(1, p.value_or(1));
}

MoveProfile::MoveProfile(qint64 start_period, qint64 final_period, qint64 ramp, qint64 distance)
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

qint64 MoveProfile::accel_ticks(qint64 n) const {
    const qint64 ramp_steps = ramp_ * levels_;
    if (n < ramp_steps) {
        const qint64 q = n / ramp_;
        const qint64 rest = n % ramp_;
        return ramp_ * (q * start_ - q * (q - 1) / 2) + rest * (start_ - q);
    }
    const qint64 full = ramp_ * (levels_ * start_ - levels_ * (levels_ - 1) / 2);
    return full + (n - ramp_steps) * final_;
}

qint64 MoveProfile::ticks_for(qint64 n) const {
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

qint64 MoveProfile::steps_in(qint64 ticks) const {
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

MovePhases MoveProfile::phases() const {
    MovePhases p;
    const qint64 ramp_steps = ramp_ * levels_;
    if (distance_ < 0) {
        p.up_steps = ramp_steps;
    } else {
        // The way up is the accelerating half, the way down its mirror; what either
        // would spend at the final period is cruise.
        const qint64 half = (distance_ + 1) / 2;
        p.up_steps = std::min(half, ramp_steps);
        p.down_steps = std::min(distance_ - half, ramp_steps);
        p.cruise_steps = distance_ - p.up_steps - p.down_steps;
    }
    p.up_ticks = accel_ticks(p.up_steps);
    p.down_ticks = accel_ticks(p.down_steps);
    p.cruise_ticks = p.cruise_steps * final_;
    if (p.cruise_steps > 0)
        p.peak_period = final_;
    else if (p.up_steps > 0)
        p.peak_period = start_ - (p.up_steps - 1) / ramp_;
    return p;
}

std::vector<PeriodRun> MoveProfile::runs() const {
    std::vector<PeriodRun> out;
    for_each_run([&](const PeriodRun& run) { out.push_back(run); });
    return out;
}

namespace {

constexpr double kMaxRate = 32767;
constexpr qint64 kMaxRamp = 32767;
constexpr qint64 kMaxSteps = 2147483647LL;
constexpr qint64 kMinSteps = -2147483648LL;

// Why a rate field cannot be drawn, or nothing.
QString rate_problem(const QString& name, const QString& text) {
    const double rate = leading_number(text);
    if (rate == 0.0)
        return QStringLiteral("%1 reads as 0.").arg(name);
    if (!(rate >= 1.0 && rate <= kMaxRate))
        return QStringLiteral("%1 must lie between 1 and 32767 steps per second.").arg(name);
    return {};
}

// A sign and digits only, however many.
bool is_whole_number(QByteArrayView text) {
    const QByteArrayView digits =
        text.startsWith('+') || text.startsWith('-') ? text.sliced(1) : text;
    return !digits.isEmpty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A field's text quoted in a sentence: a long one is cut.
QString cut_short(const QString& text) {
    constexpr qsizetype kShown = 24;
    return text.size() > kShown ? text.left(kShown) + u'\u2026' : text;
}

} // namespace

FieldsMove move_of_fields(const QString& start_rate, const QString& max_rate,
                          const QString& ramp_factor, const QString& steps, bool sends_steps) {
    FieldsMove m;
    m.problem = rate_problem(QStringLiteral("Start Rate"), start_rate);
    if (m.problem.isEmpty())
        m.problem = rate_problem(QStringLiteral("Max Rate"), max_rate);
    if (!m.problem.isEmpty())
        return m;
    const auto ramp = round_half_even(leading_number(ramp_factor));
    if (!ramp || *ramp < 0 || *ramp > kMaxRamp) {
        m.problem = QStringLiteral("Ramp Factor must lie between 0 and 32767.");
        return m;
    }
    // The periods exactly as the Time label works them out.
    const auto label = ramp_profile(start_rate, max_rate, ramp_factor);
    if (!label) {
        m.problem = QStringLiteral("These fields give no ramp.");
        return m;
    }
    if (!sends_steps) {
        const MoveProfile endless(label->start_period, label->final_period, *ramp, -1);
        m.ramp_only = true;
        m.profile.emplace(label->start_period, label->final_period, *ramp,
                          2 * endless.ramp_steps() + 1);
        return m;
    }
    // The command carries Steps as typed; the board runs only a whole number, so a
    // text that merely begins with one ("1e3", "1000.7", "1 000") moves nothing.
    const QByteArray carried = steps.toLatin1();
    if (!is_whole_number(carried)) {
        m.problem =
            QStringLiteral("Steps \"%1\" is not a whole number of steps").arg(cut_short(steps));
        return m;
    }
    const auto n = whole_number_text(carried, kMinSteps, kMaxSteps);
    if (!n) {
        m.problem = QStringLiteral("Steps must lie between -2147483648 and 2147483647.");
        return m;
    }
    if (*n == 0) {
        m.problem = QStringLiteral("Steps reads as 0: the motor does not move.");
        return m;
    }
    m.profile.emplace(label->start_period, label->final_period, *ramp, *n < 0 ? -*n : *n);
    return m;
}

} // namespace korvan

#include "core/ramp_time.h"

#include "link/text_number.h"

namespace korvan {

namespace {

// A whole number that fits the board's 16-bit working values, or nothing.
std::optional<int> to_int16(double value) {
    const auto n = round_half_even(value);
    if (!n || *n < -32768 || *n > 32767)
        return std::nullopt;
    return int(*n);
}

std::optional<int> period_of(const QString& rate_text) {
    const double rate = leading_number(rate_text);
    if (rate == 0.0)
        return std::nullopt;
    return to_int16(double(kTicksPerSecond) / rate);
}

} // namespace

std::optional<RampProfile> ramp_profile(const QString& start_rate, const QString& max_rate,
                                        const QString& ramp_factor) {
    const auto start = period_of(start_rate);
    const auto final = period_of(max_rate);
    const auto ramp = to_int16(leading_number(ramp_factor));
    if (!start || !final || !ramp)
        return std::nullopt;
    RampProfile p{*start, *final, *ramp, 0};
    // ramp × (start + final) × (start − final + 1) / 2: with 16-bit inputs this stays far
    // inside 64 bits, and one of the two middle factors is always even.
    if (p.start_period >= p.final_period && p.ramp_factor >= 1) {
        const std::int64_t span = std::int64_t(p.start_period) + p.final_period;
        const std::int64_t count = std::int64_t(p.start_period) - p.final_period + 1;
        p.sum = std::int64_t(p.ramp_factor) * (span * count / 2);
    }
    return p;
}

QString seconds_text(std::int64_t ticks, const QLocale& locale) {
    // Rounded on the exact quotient, half away from zero: the binary form of ticks / 14000
    // would round an exact half (0.015, 210 units) either way.
    // Hundredths = units × 100 / 14000; sums stay below 2^42, so × 100 fits.
    const std::int64_t units = ticks < 0 ? -ticks : ticks;
    const std::int64_t magnitude = (units * 100 + kTicksPerSecond / 2) / kTicksPerSecond;
    const std::int64_t hundredths = ticks < 0 ? -magnitude : magnitude;
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // A whole number of hundredths (far below 2^53) over 100 prints back exactly.
    return plain.toString(double(hundredths) / 100.0, 'f', 2) + u's';
}

QString ramp_time_text(const std::optional<RampProfile>& profile, const QLocale& locale) {
    if (!profile)
        return kUndefinedRampTime;
    return seconds_text(profile->sum, locale);
}

} // namespace korvan

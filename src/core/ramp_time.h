#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

namespace korvan {

// The board's time unit: one tick is 1/14000 second.
inline constexpr std::int64_t kTicksPerSecond = 14000;

// The ramp between the start rate and the maximum rate, in the board's time unit of
// 1/14000 second: the board makes `ramp_factor` steps at each period from the start
// period down to the final period.
struct RampProfile {
    int start_period = 0; // 14000 / start rate, halves to even
    int final_period = 0; // 14000 / maximum rate, likewise
    int ramp_factor = 0;
    std::int64_t sum = 0; // units of 1/14000 s; may exceed 32 bits and is still exact
};

// Reads the three fields as the numbers they begin with. Nothing when the ramp cannot
// be worked out: a rate that reads as 0, or a period or ramp factor outside 16 bits.
std::optional<RampProfile> ramp_profile(const QString& start_rate, const QString& max_rate,
                                        const QString& ramp_factor);

// What the Time label shows when there is no value.
inline const QString kUndefinedRampTime = QStringLiteral("\u2014");

// A time in ticks as the Time label shows it: seconds as "0.00" with the locale's
// decimal separator, then "s".
QString seconds_text(std::int64_t ticks, const QLocale& locale);

// The Time label's text: seconds_text of the ramp, or kUndefinedRampTime.
QString ramp_time_text(const std::optional<RampProfile>& profile, const QLocale& locale);
inline QString ramp_time_text(const QString& start_rate, const QString& max_rate,
                              const QString& ramp_factor, const QLocale& locale = QLocale()) {
    return ramp_time_text(ramp_profile(start_rate, max_rate, ramp_factor), locale);
}

} // namespace korvan

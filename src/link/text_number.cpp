/*
 * Turns text into numbers in two ways and rounds between them. leading_number reads a lenient
 * decimal prefix: it gathers a sign, digits, at most one point and an optional exponent into an
 * ASCII buffer, then converts it with std::from_chars. whole_number_text accepts only a strict
 * signed integer within the caller's bounds. round_half_even turns a double into a 64-bit integer.
 */
#include "link/text_number.h"

#include <charconv>
#include <cmath>
#include <string>

namespace korvan {

namespace {
bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}
} // namespace

// Worked example: "1 2.5d3x" gathers "12.5", then reads "d3" as the exponent "e3", and converts
// "12.5e3" to 12500.
double leading_number(const QString& text) {
    std::string digits;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip = [&] {
        while (i < n && is_blank(text[i]))
            ++i;
    };
    skip();
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        digits += char(text[i].unicode());
        ++i;
    }
    bool any_digit = false;
    bool seen_point = false;
    // skip() runs before each character, so blanks between digits vanish. A second point ends the
    // number. ".5" reads as 0.5, but "." alone has no digit and reads as 0.
    for (skip(); i < n; ++i, skip()) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 128) {
            digits += char(c.unicode());
            any_digit = true;
        } else if (c == u'.' && !seen_point) {
            digits += '.';
            seen_point = true;
        } else {
            break;
        }
    }
    if (!any_digit)
        return 0.0;
    // An exponent only counts when digits follow it.
    if (i < n && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
        // Starting exp with "e" lets 'd' and 'D' reach from_chars in the same form as 'e'. Blanks
        // are passed over after the mark and between the exponent's digits.
        qsizetype j = i + 1;
        std::string exp = "e";
        while (j < n && is_blank(text[j]))
            ++j;
        if (j < n && (text[j] == u'-' || text[j] == u'+'))
            exp += char(text[j++].unicode());
        bool exp_digit = false;
        for (; j < n; ++j) {
            if (is_blank(text[j]))
                continue;
            if (!(text[j].isDigit() && text[j].unicode() < 128))
                break;
            exp += char(text[j].unicode());
            exp_digit = true;
            if (exp.size() > 8)
                break; // anything longer is infinite or zero anyway
        }
        // Without exponent digits, the mark and any sign are dropped, so "3e" and "3e-" read as 3.
        if (exp_digit)
            digits += exp;
    }
    // from_chars, not strtod: the user's locale must not change what "2.5" means.
    const char* first = digits.c_str();
    // from_chars rejects a leading '+', so it is stepped over; a '-' stays in the buffer.
    if (*first == '+')
        ++first;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, digits.c_str() + digits.size(), value);
    (void)end;
    // On out_of_range, from_chars leaves value untouched. A negative exponent is taken as
    // underflow and gives 0; anything else gives an infinity with the number's sign.
    if (ec == std::errc::result_out_of_range)
        return digits.find("e-") != std::string::npos ? 0.0
                                                      : (*first == '-' ? -HUGE_VAL : HUGE_VAL);
    return value;
}

std::optional<std::int64_t> round_half_even(double value) {
    // 9.2e18 lies just under INT64_MAX (about 9.22e18), so the cast cannot overflow. Examples:
    // -2.5 gives -2 and 3.5 gives 4.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(value)); // default rounding mode: to even
}

std::optional<std::int64_t> whole_number_text(QByteArrayView text, std::int64_t lo,
                                              std::int64_t hi) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // A bare sign or an empty text has no digits and is refused.
    if (i == text.size())
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Past any range a caller asks for, before it could overflow.
        if (v > (INT64_MAX - 9) / 10)
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    // The overflow guard keeps v at most 9223372036854775799, so negating it always fits. "-42"
    // with bounds -100..100 gives -42; "4 2" is refused.
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

} // namespace korvan

#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

namespace korvan {

// The number a text begins with, read the way the board's users have always typed
// numbers into this program: blanks anywhere inside are skipped, an optional sign,
// digits, a decimal point, an exponent; anything else ends the number. A text that
// does not begin with a number reads as 0.
double leading_number(const QString& text);

// Nearest whole number, halves to the even neighbour (12.5 -> 12, 17.5 -> 18).
// Empty when the value is not finite or outside the range of a 64-bit integer.
std::optional<std::int64_t> round_half_even(double value);

// A whole number as the board reads one: an optional sign and decimal digits, nothing
// else (no blank, point, exponent or separator), within [lo, hi]. Empty otherwise.
std::optional<std::int64_t> whole_number_text(QByteArrayView text, std::int64_t lo,
                                              std::int64_t hi);

} // namespace korvan

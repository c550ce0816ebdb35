// Numbers typed into the rate and ramp fields.
#include "link/text_number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Latin-1 maps every byte to one character, so any input becomes a typed field.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const double v = korvan::leading_number(text);
    // Any result but NaN, infinities included, goes on to the rounding call.
    if (std::isnan(v))
        std::abort();
    (void)korvan::round_half_even(v);
    return 0;
}

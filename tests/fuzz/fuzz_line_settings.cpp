// Line settings come from the settings file and from what the user types.
#include "link/serial_port.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = korvan::parse_line_settings(text);
    if (parsed) {
        // What was accepted reads back the same from its own text.
        const auto again = korvan::parse_line_settings(parsed->text());
        if (!again || !(*again == *parsed))
            std::abort();
    }
    return 0;
}

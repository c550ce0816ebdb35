// The board's answer to the settings query, whatever the line delivered.
#include "core/status_reply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto reply = korvan::parse_status_reply(text);
    if (reply && reply->raw != text)
        std::abort();
    return 0;
}

// The Time label reads three typed fields as numbers.
#include "core/ramp_time.h"

#include <QLocale>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    auto field = [&](int i) { return i < fields.size() ? QString::fromLatin1(fields[i]) : QString(); };
    (void)korvan::ramp_time_text(field(0), field(1), field(2), QLocale::c());
    return 0;
}

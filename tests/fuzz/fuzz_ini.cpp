// The settings-file reader meets whatever is on disk: it must never crash, and a
// write must keep every line it does not change.
#include "core/ini.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    korvan::IniText ini = korvan::IniText::parse(bytes);
    if (ini.bytes() != bytes)
        std::abort(); // reading alone must not change a byte
    (void)ini.value(QStringLiteral("Com Port"), QStringLiteral("port"));
    (void)ini.entries(QStringLiteral("Ports"));
    ini.set_value(QStringLiteral("Com Port"), QStringLiteral("port"), QStringLiteral("3"));
    const korvan::IniText again = korvan::IniText::parse(ini.bytes());
    if (again.value(QStringLiteral("com port"), QStringLiteral("PORT")) != QStringLiteral("3"))
        std::abort(); // what was written must read back
    return 0;
}

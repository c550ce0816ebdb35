// Writes the settings file the way the program does, in a process of its own, so a
// test can kill it mid-write or run it on a full or read-only filesystem.
// Usage: fault_writer <config-home> <value-bytes>
#include "core/settings_file.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    qputenv("XDG_CONFIG_HOME", argv[1]);
    const QString value(std::atoi(argv[2]), u'x');
    QString error;
    const bool ok = korvan::write_profile_strings(
        korvan::kComPortSection,
        {{QStringLiteral("settings"), value}, {QStringLiteral("port"), QStringLiteral("2")}},
        &error);
    std::printf("%s\n", ok ? "ok" : qPrintable(QStringLiteral("error: ") + error));
    return ok ? 0 : 1;
}

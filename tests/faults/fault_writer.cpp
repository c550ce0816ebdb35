// Writes the settings file the way the program does, in a process of its own, so a
// test can kill it mid-write or run it on a full or read-only filesystem.
// Usage: fault_writer <config-home> <value-bytes>
// With FAULT_WRITER_STOP set it stops itself just before the rename that puts the new
// file in place, having said "renaming <temporary file>", for the test to look and kill.
#include "core/settings_file.h"

#include <QByteArray>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

// Found before the C library's: the save's last step comes through here.
extern "C" int rename(const char* from, const char* to) {
    if (std::getenv("FAULT_WRITER_STOP")) {
        std::printf("renaming %s\n", from);
        std::fflush(stdout);
        std::raise(SIGSTOP);
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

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

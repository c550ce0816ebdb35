// Sends one command through the program's link to a device, in a process of its own,
// so a test can run it as another user. Prints "ok" or the message the user would see.
// Usage: fault_sender <device>
#include "link/link.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const QString device = QString::fromLocal8Bit(argv[1]);
    korvan::SerialPort com([&](int) { return std::optional<QString>(device); });
    korvan::Link link(com);
    try {
        link.plain_send(QStringLiteral("{CS0}"));
        std::puts("ok");
        return 0;
    } catch (const korvan::PortError& e) {
        std::puts(qPrintable(e.user_message()));
        return 1;
    }
}

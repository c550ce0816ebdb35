// One device, many exchanges of "{CV}" with its "[..]" reply through the serial port
// layer as the link makes them (a write that a reply follows, then the wait), the port
// opened once: prints the median turnaround in microseconds. Its twin raw_turnaround.c
// does the same with plain write(2) and read(2).
#include "link/serial_port.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vm_turnaround DEVICE COUNT\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    const int count = std::max(1, std::atoi(argv[2]));
    korvan::SerialPort com([device](int) { return std::optional<QString>(device); });
    std::vector<qint64> us;
    try {
        com.setSettings(QStringLiteral("9600,n,8,1"));
        com.setPortOpen(true);
        for (int i = 0; i < count; ++i) {
            QElapsedTimer clock;
            clock.start();
            com.OutputBeforeReply("{CV}");
            QByteArray got;
            while (!got.endsWith(']')) {
                if (clock.elapsed() > 5000 || !com.waitForInput(1000)) {
                    std::fprintf(stderr, "vm_turnaround: no reply\n");
                    return 1;
                }
                got += com.Input(0);
            }
            us.push_back(clock.nsecsElapsed() / 1000);
        }
    } catch (const korvan::PortError& e) {
        std::fprintf(stderr, "vm_turnaround: %s\n", qPrintable(e.user_message()));
        return 1;
    }
    std::sort(us.begin(), us.end());
    std::printf("%lld\n", static_cast<long long>(us[us.size() / 2]));
    return 0;
}

// Stands in for a program that uses StopSignals: prints "ready", then one line per
// signal received. With "stuck" it never returns to its event loop.
#include "core/stop_signals.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using korvan::StopSignals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool stuck = argc > 1 && QByteArray(argv[1]) == "stuck";
    StopSignals* s = StopSignals::install(3);
    if (!s)
        return 2;
    QObject::connect(s, &StopSignals::received, [](int signo) {
        std::printf("received %d count %d first %d\n", signo, StopSignals::count(),
                    StopSignals::first());
        std::fflush(stdout);
        if (signo == SIGHUP) // the last one the test sends
            StopSignals::end_by(StopSignals::first());
    });
    std::printf("ready\n");
    std::fflush(stdout);
    if (stuck) {
        while (true)
            ::pause();
    }
    return app.exec();
}

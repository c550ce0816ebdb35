// How soon an adapter coming or going is told, what watching costs while nothing
// happens, and what one listing of the ports costs. Prints "notice MEDIAN P99" (ms, from
// the device's name appearing or going to the notice), "idle OURS BASELINE" (ms of CPU over
// kIdleSeconds of an idle event loop, with the watch and without), "listing MEDIAN P99 N"
// (us, a PC's 100 ttys with two serial ports laid out as sysfs and udev lay them out; N
// ports found) and "listing_here MEDIAN P99 N" (the same on this machine's own).
#include "core/com_ports.h"
#include "core/live_ports.h"
#include "core/port_watch.h"
#include "harness.h"
#include "support/device_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

namespace {

constexpr int kIdleSeconds = 5;
constexpr int kRounds = 30;
constexpr int kListings = 300;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Listings of `tree`, after one that warms the caches.
void time_listings(const char* name, const korvan::DeviceTree& tree) {
    std::size_t found = korvan::serial_ports(tree).size();
    std::vector<double> took;
    for (int i = 0; i < kListings; ++i) {
        const auto start = bench::Clock::now();
        found = korvan::serial_ports(tree).size();
        took.push_back(bench::micros_since(start));
    }
    const bench::Stats s = bench::stats(took);
    std::printf("%s %.1f %.1f %zu\n", name, s.median, s.p99, found);
}

double idle_cpu_ms() {
    const double before = cpu_ms();
    QEventLoop loop;
    QTimer::singleShot(kIdleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return cpu_ms() - before;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);

    {
        QTemporaryDir root;
        korvan::test::DeviceTreeLayout pc(root.path());
        pc.pc_with_adapter();
        time_listings("listing", pc.tree());
        time_listings("listing_here", {});
    }

    // Idle: the same event loop without the watch, then with it on the system's folders.
    const double base = idle_cpu_ms();
    double ours = 0;
    {
        korvan::LivePorts live;
        ours = idle_cpu_ms();
    }

    // Notices: a device name made and removed in a watched folder, as udev makes them.
    QTemporaryDir dev;
    const QString link = dev.filePath(QStringLiteral("ttyUSB0"));
    korvan::set_device_folders({dev.path()});
    korvan::set_port_discovery([&] {
        std::vector<korvan::FoundPort> out;
        if (QFileInfo(link).exists())
            out.push_back({link, QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                           QStringLiteral("A10K1234")});
        return out;
    });
    korvan::LivePorts live;
    std::vector<double> latencies;
    for (int i = 0; i < kRounds * 2; ++i) {
        QEventLoop loop;
        QElapsedTimer clock;
        double took = -1;
        const auto c = QObject::connect(&live, &korvan::LivePorts::port_event, [&] {
            took = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        clock.start();
        const bool ok =
            i % 2 == 0 ? QFile::link(QStringLiteral("/dev/null"), link) : QFile::remove(link);
        if (ok)
            loop.exec();
        QObject::disconnect(c);
        latencies.push_back(took < 0 ? 5000 : took);
    }
    const bench::Stats s = bench::stats(latencies);
    std::printf("notice %.2f %.2f\n", s.median, s.p99);
    std::printf("idle %.3f %.3f\n", ours, base);
    return 0;
}

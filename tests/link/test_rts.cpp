// The RTS line as the serial layer drives it. A pseudo-terminal has no modem lines,
// so the test watches the requests the layer makes of the driver: this program's own
// ioctl() stands in front of the C library's and records every change of RTS.
#include "link/link.h"
#include "support/pty.h"

#include <QTest>

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <sys/ioctl.h>
#include <vector>

namespace {

std::mutex seen_lock;
std::vector<QString> seen; // "raise", "lower" or "set on"/"set off", in order

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    using Real = int (*)(int, unsigned long, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    if ((request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) && arg) {
        const int bits = *static_cast<const int*>(arg);
        std::lock_guard<std::mutex> hold(seen_lock);
        if (request == TIOCMSET)
            seen.push_back(bits & TIOCM_RTS ? QStringLiteral("set on") : QStringLiteral("set off"));
        else if (bits & TIOCM_RTS)
            seen.push_back(request == TIOCMBIS ? QStringLiteral("raise") : QStringLiteral("lower"));
    }
    return real(fd, request, arg);
}

using namespace korvan;

class TestRts : public QObject {
    Q_OBJECT
  private slots:
    void rts_follows_the_flow_control_data() {
        QTest::addColumn<int>("handshaking");
        QTest::addColumn<bool>("rts_enable");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("None: RTS off") << 0 << false << QStringList{"lower"};
        QTest::newRow("None with RTSEnable") << 0 << true << QStringList{"raise"};
        QTest::newRow("RTS/CTS: the driver's") << 2 << true << QStringList{};
    }
    void rts_follows_the_flow_control() {
        QFETCH(int, handshaking);
        QFETCH(bool, rts_enable);
        QFETCH(QStringList, requests);
        test::Pty pty;
        SerialPort com([&](int) { return std::optional<QString>(pty.path()); });
        com.setHandshaking(handshaking);
        com.setRTSEnable(rts_enable);
        Link link(com);
        {
            std::lock_guard<std::mutex> hold(seen_lock);
            seen.clear();
        }
        // A pseudo-terminal refuses the request: that is no failure.
        link.plain_send(QStringLiteral("{CS0}"));
        {
            std::lock_guard<std::mutex> hold(seen_lock);
            QCOMPARE(QStringList(seen.begin(), seen.end()), requests);
        }
        link.plain_send(QStringLiteral("{CU}")); // after the requests: it makes its own
        QCOMPARE(pty.read_until("{CU}"), QByteArray("{CS0}{CU}"));
    }
};

QTEST_GUILESS_MAIN(TestRts)
#include "test_rts.moc"

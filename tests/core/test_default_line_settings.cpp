// With a port stored but no line settings, every path speaks to the board at the same
// settings: the port the windows and korvan-cli open, the port checks, and what the
// Comms Port window shows (and "Use This Port" would store).
#include "core/com_settings.h"
#include "core/port_check.h"
#include "core/stored_port.h"
#include "link/serial_port.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QTest>

#include <termios.h>

using namespace korvan;
using namespace korvan::test;

class TestDefaultLineSettings : public QObject {
    Q_OBJECT
  private slots:
    void every_path_uses_one_default() {
        TempConfig config;
        Pty board;
        config.bind(3, board.path());
        config.write("korvan.ini", config.read("korvan.ini") + "[Com Port]\nport=3\n");
        SerialPort com([&board](int n) {
            return n == 3 ? std::optional<QString>(board.path()) : std::nullopt;
        });
        QVERIFY(apply_stored_port(com));
        const QString expected = QStringLiteral("19200,n,8,1");
        QCOMPARE(com.Settings(), expected);
        QCOMPARE(line_setup_of(com).settings, expected);
        QCOMPARE(LineSetup{}.settings, expected);
        QCOMPARE(line_settings_text(stored_com_choice(QStringLiteral("3"))), expected);

        // And the line itself is set so when a command goes.
        com.setPortOpen(true);
        termios t{};
        QCOMPARE(::tcgetattr(board.master(), &t), 0);
        QCOMPARE(int(::cfgetospeed(&t)), int(B19200));
        com.setPortOpen(false);
    }
};

QTEST_GUILESS_MAIN(TestDefaultLineSettings)
#include "test_default_line_settings.moc"

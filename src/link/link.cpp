#include "link/link.h"

#include <QElapsedTimer>

namespace korvan {

namespace {
// Closes the port when a step throws, so that no failure leaves it held.
struct CloseOnExit {
    SerialPort& com;
    ~CloseOnExit() {
        if (com.PortOpen())
            com.setPortOpen(false);
    }
};
} // namespace

bool Link::awaits_reply(const QString& text) {
    return text == u"{CV}" || text == u"{CU}" || text.startsWith(u"{CS31") ||
           text.startsWith(u"{CG");
}

QString Link::as_sent(const QString& text) {
    return QString::fromLatin1(text.toLatin1());
}

void Link::open_and_write(const QString& text, bool flush_input) {
    com_.setPortOpen(true);
    if (flush_input)
        com_.clearInBuffer();
    com_.Output(text.toLatin1());
}

void Link::plain_send(const QString& text, bool flush_input) {
    CloseOnExit guard{com_};
    open_and_write(text, flush_input);
}

void Link::transaction(const QString& text, Echo& echo) {
    CloseOnExit guard{com_};
    echo.set_rx_echo(QString());
    echo.set_tx_echo(echo.echo_enabled() ? as_sent(text) : QString());
    open_and_write(text, true);
    if (!awaits_reply(text))
        return;
    receive();
    if (reply_handoff)
        reply_handoff(rx_data);
    if (echo.echo_enabled())
        echo.set_rx_echo(rx_data.isEmpty() ? QStringLiteral("Doh....") : rx_data);
}

void Link::query(const QString& text, Echo& echo, bool reset_timeout) {
    CloseOnExit guard{com_};
    if (reset_timeout)
        rx_timeout = 1;
    echo.set_rx_echo(QString());
    echo.set_tx_echo(echo.echo_enabled() ? as_sent(text) : QString());
    open_and_write(text, true);
    receive();
    if (echo.echo_enabled())
        echo.set_rx_echo(rx_data.isEmpty() ? QStringLiteral("ERROR....") : rx_data);
}

void Link::receive() {
    if (rx_timeout == 0)
        rx_timeout = 1;
    // A negative time-out would end the wait at once; the board always gets a chance.
    const qint64 wait_ms = qint64(qMax<qint16>(rx_timeout, 1)) * 1000;
    rx_data.clear();
    QByteArray got;
    QElapsedTimer clock; // monotonic: midnight and clock changes do not matter
    clock.start();
    bool complete = false;
    while (!complete) {
        const qint64 left = wait_ms - clock.elapsed();
        if (left <= 0)
            break;
        // Sleep in the kernel until something arrives instead of polling the count.
        if (!com_.waitForInput(int(left)))
            continue;
        // Take what waits, one character at a time, and stop at the first "]".
        const QByteArray chunk = com_.Input(0);
        for (char c : chunk) {
            if (got.size() < kMaxReply)
                got += c;
            if (c == ']') {
                complete = true;
                break;
            }
        }
    }
    com_.setPortOpen(false); // what follows the "]" is not read
    if (rx_timeout > 1)
        rx_timeout = 1;
    rx_data = QString::fromLatin1(got);
}

} // namespace korvan

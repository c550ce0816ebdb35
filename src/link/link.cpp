#include "link/link.h"

#include "link/commands.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <utility>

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
    return cmd::answers(text);
}

QString Link::as_sent(const QString& text) {
    return QString::fromLatin1(text.toLatin1());
}

void Link::take_unasked(QByteArray* bytes, qint64* size) {
    if (!traffic.enabled())
        return;
    while (bytes->size() < kMaxUnasked && com_.InBufferCount() > 0) {
        const QByteArray chunk = com_.Input(kMaxUnasked - bytes->size());
        if (chunk.isEmpty())
            break;
        bytes->append(chunk);
    }
    *size = bytes->size() + com_.InBufferCount();
}

void Link::record_unasked(Exchange::Outcome kind, QByteArray&& bytes, qint64 size, qint64 time_ms) {
    if (size <= 0)
        return;
    Exchange e;
    e.time_ms = time_ms < 0 ? QDateTime::currentMSecsSinceEpoch() : time_ms;
    e.port = com_.CommPort();
    e.device = com_.openedDevice();
    e.outcome = kind;
    keep_logged(std::move(bytes), &e.received, &e.received_size, size);
    traffic.record(std::move(e));
}

void Link::open_and_write(const QString& text, bool flush_input, bool reply_follows) {
    com_.setPortOpen(true);
    if (stop_route.opened)
        stop_route.opened();
    if (stop_route.send && stop_route.went && stop_route.went())
        return;
    // What came while nobody listened goes in the log before it is thrown away (by the
    // flush, or by the close after the write).
    take_unasked(&stray_, &stray_size_);
    if (flush_input) {
        com_.clearInBuffer();
        carry_.clear();
    }
    if (!stop_route.send && com_.woken())
        throw StopWent(com_.CommPort(), com_.openedDevice());
    if (stop_route.send)
        stop_route.send();
    else if (reply_follows)
        com_.OutputBeforeReply(text.toLatin1());
    else
        com_.Output(text.toLatin1());
}

template <class Steps> void Link::recorded(const QString& text, bool awaits, Steps&& steps) {
    if (!traffic.enabled())
        return steps();
    Exchange e;
    e.time_ms = QDateTime::currentMSecsSinceEpoch();
    e.port = com_.CommPort();
    keep_logged(text.toLatin1(), &e.sent, &e.sent_size);
    last_wait_us_ = -1;
    stray_.clear();
    leftover_.clear();
    stray_size_ = leftover_size_ = 0;
    try {
        steps();
    } catch (const PortError& error) {
        record_unasked(Exchange::Outcome::Stray, std::move(stray_), stray_size_, e.time_ms);
        e.outcome = Exchange::Outcome::PortError;
        e.device = error.device();
        e.error = error.user_message();
        e.wait_us = last_wait_us_;
        traffic.record(std::move(e));
        throw;
    }
    // In the order they came: before the command, the exchange, after its reply.
    record_unasked(Exchange::Outcome::Stray, std::move(stray_), stray_size_, e.time_ms);
    e.device = com_.openedDevice();
    if (awaits) {
        e.wait_us = last_wait_us_;
        keep_logged(last_reply_, &e.received, &e.received_size, last_reply_size_);
        e.outcome = last_reply_.isEmpty()       ? Exchange::Outcome::NoReply
                    : last_reply_.endsWith(']') ? Exchange::Outcome::Reply
                                                : Exchange::Outcome::Incomplete;
    }
    traffic.record(std::move(e));
    record_unasked(Exchange::Outcome::Leftover, std::move(leftover_), leftover_size_);
}

void Link::plain_send(const QString& text, bool flush_input) {
    recorded(text, false, [&] {
        CloseOnExit guard{com_};
        open_and_write(text, flush_input);
    });
}

void Link::transaction(const QString& text, Echo& echo) {
    recorded(text, awaits_reply(text), [&] { transaction_steps(text, echo); });
}

void Link::transaction_steps(const QString& text, Echo& echo) {
    CloseOnExit guard{com_};
    echo.set_rx_echo(QString());
    echo.set_tx_echo(echo.echo_enabled() ? as_sent(text) : QString());
    const bool awaits = awaits_reply(text);
    open_and_write(text, true, awaits);
    if (!awaits)
        return;
    receive();
    if (reply_handoff)
        reply_handoff(rx_data);
    if (echo.echo_enabled())
        echo.set_rx_echo(rx_data.isEmpty() ? QStringLiteral("Doh....") : rx_data);
}

void Link::query(const QString& text, Echo& echo, bool reset_timeout) {
    recorded(text, true, [&] { query_steps(text, echo, reset_timeout); });
}

void Link::query_steps(const QString& text, Echo& echo, bool reset_timeout) {
    CloseOnExit guard{com_};
    if (reset_timeout)
        rx_timeout = 1;
    echo.set_rx_echo(QString());
    echo.set_tx_echo(echo.echo_enabled() ? as_sent(text) : QString());
    open_and_write(text, true, true);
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
    qint64 whole = 0;    // also what is dropped past kMaxReply
    QElapsedTimer clock; // monotonic: midnight and clock changes do not matter
    clock.start();
    bool complete = false;
    given_up_ = false;
    // Takes `chunk`, one character at a time, up to the first "]" that ends a reply.
    const auto take = [&](const QByteArray& chunk) {
        qsizetype i = 0;
        while (i < chunk.size() && !complete) {
            const char c = chunk[i++];
            ++whole;
            if (got.size() < kMaxReply)
                got += c;
            complete = c == ']';
            if (complete && stop_route.answer && !stop_route.answer(got)) {
                got.clear();
                complete = false;
            }
        }
        // What follows the "]" is not the reply's; the log shows it.
        if (complete && traffic.enabled()) {
            leftover_ = chunk.sliced(i);
            take_unasked(&leftover_, &leftover_size_);
        }
    };
    // What came for the stop while the work it cut short was reading.
    if (stop_route.went && stop_route.went())
        take(std::exchange(carry_, {}));
    while (!complete) {
        const qint64 left = wait_ms - clock.elapsed();
        if (left <= 0)
            break;
        if ((give_up && give_up()) || com_.woken()) {
            given_up_ = true;
            break;
        }
        // Sleep in the kernel until something arrives instead of polling the count.
        const qint64 slice = give_up ? qMin<qint64>(left, kGiveUpCheckMs) : left;
        if (!com_.waitForInput(int(slice)))
            continue;
        // The jog's stop went meanwhile: what came is kept for its answer.
        if (com_.woken()) {
            given_up_ = true;
            break;
        }
        take(com_.Input(0));
    }
    // Cut short by the jog's stop: what this wait had read, and what waits now, may hold
    // the stop's answer, which is read next.
    if (given_up_ && com_.woken() && com_.PortOpen())
        carry_ = got + com_.Input(0);
    // Without a whole reply the command may still sit in the driver: told as a write
    // that failed, never dropped without a word.
    if (!complete)
        com_.finishOutput();
    last_wait_us_ = clock.nsecsElapsed() / 1000;
    com_.setPortOpen(false); // what follows the "]" is not read
    if (rx_timeout > 1)
        rx_timeout = 1;
    rx_data = QString::fromLatin1(got);
    last_reply_ = got;
    last_reply_size_ = whole;
}

} // namespace korvan

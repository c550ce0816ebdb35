#pragma once

#include "link/port_error.h"
#include "link/serial_port.h"
#include "link/traffic.h"

#include <QString>
#include <functional>

namespace korvan {

// Where a transaction shows what it sent and received (the PC Control window's
// "TX Data" and "RX Data" displays and its "Show Instruction Commands" switch).
class Echo {
  public:
    virtual ~Echo() = default;
    virtual bool echo_enabled() const = 0;
    virtual void set_tx_echo(const QString& text) = 0; // shown at once, before any wait
    virtual void set_rx_echo(const QString& text) = 0;
};

// Where nothing is shown: korvan-cli, the port checks, the stop of a left-over jog.
class NoEcho : public Echo {
  public:
    bool echo_enabled() const override { return false; }
    void set_tx_echo(const QString&) override {}
    void set_rx_echo(const QString&) override {}
};

// The one way from the windows to the board. Every call opens the port, writes one
// command and, where a reply is due, reads it; the port is closed again whatever
// happens. Failures throw PortError; the caller's handler ends there.
class Link {
  public:
    explicit Link(SerialPort& com) : com_(com) {}

    SerialPort& com() { return com_; }

    // Open, write, close: the mode and demo commands, the pulse window, "Play Sequence".
    // `flush_input` empties the input buffer before the write.
    void plain_send(const QString& text, bool flush_input = false);

    // The full transaction: echo, write, and for the commands that have one, the reply.
    void transaction(const QString& text, Echo& echo);

    // The read-back buttons' own exchange: always waits, no hand-off, "ERROR...." when
    // nothing came. `reset_timeout` sets the time-out to one second first.
    void query(const QString& text, Echo& echo, bool reset_timeout);

    // The text as the board gets it: Latin-1, "?" for each character it cannot carry.
    static QString as_sent(const QString& text);

    // Whether the full transaction waits for a reply to this command.
    static bool awaits_reply(const QString& text);

    // The text the latest receive got, and how long a receive waits (seconds; 0 counts as 1).
    QString rx_data;
    qint16 rx_timeout = 0;

    // Called with every text the full transaction receives, also an empty one.
    std::function<void(const QString&)> reply_handoff;

    // Asked between short waits while a reply is awaited: true ends the wait at once,
    // keeping what came so far (a user who asked twice to stop). Unset, the wait
    // sleeps in one go.
    std::function<bool()> give_up;
    static constexpr int kGiveUpCheckMs = 20;
    // Whether give_up ended the latest receive.
    bool given_up() const { return given_up_; }

    // What one exchange keeps of an endless reply; the rest is read and dropped.
    static constexpr qsizetype kMaxReply = 4096;
    // What the log reads of bytes nobody asked for (before a command, after a reply)
    // before the port is flushed or closed: a line that never goes quiet is cut off here.
    static constexpr qsizetype kMaxUnasked = 64 * 1024;

    // How a jog's stop reaches the device the jog runs on, set by the jog around its own
    // exchanges: `opened` runs once the port is open and before anything is written;
    // while `send` is set, it writes the command instead of the port (throwing PortError
    // when it did not leave), unless `went` says it left already, when its answer may be
    // waiting: nothing is read for the log, flushed or written then.
    // `answer` tells the stop's own answer from one the work it cut short still had
    // coming (that one is passed over).
    struct StopRoute {
        std::function<void()> opened;
        std::function<bool()> went;
        std::function<void()> send;
        std::function<bool(const QByteArray&)> answer;
    };
    StopRoute stop_route;
    // Thrown instead of writing once the jog's stop went on its own path (the port's
    // wake-up is readable): nothing of the work under way follows the stop.
    struct StopWent : PortError {
        StopWent(int port, const QString& device)
            : PortError(PortFailure::WriteFailed, port, device,
                        QStringLiteral("not sent: the running jog was stopped first")) {}
    };

    // How long the latest receive waited, in microseconds; -1 before the first.
    qint64 last_wait_us() const { return last_wait_us_; }

    // Every exchange of the run, whichever path made it, from the start.
    TrafficLog traffic;

  private:
    // `reply_follows`: the reply shows the command left, so the write does not wait
    // for the line (receive() does where no reply came).
    void open_and_write(const QString& text, bool flush_input, bool reply_follows = false);
    void receive();
    void transaction_steps(const QString& text, Echo& echo);
    void query_steps(const QString& text, Echo& echo, bool reset_timeout);
    // Runs the steps of one exchange and records it, also when a step throws.
    template <class Steps> void recorded(const QString& text, bool awaits, Steps&& steps);

    // Reads, for the log, what waits in the input now (no wait) into `bytes`, counting
    // in `size` also what lies beyond kMaxUnasked.
    void take_unasked(QByteArray* bytes, qint64* size);
    // Records bytes that came unasked as a row of their own, at `time_ms` (-1: now).
    void record_unasked(Exchange::Outcome kind, QByteArray&& bytes, qint64 size,
                        qint64 time_ms = -1);

    // What the latest receive got (the whole size, also what was dropped) and how long it
    // waited; what came before the command and after the reply.
    QByteArray last_reply_;
    qint64 last_reply_size_ = 0;
    qint64 last_wait_us_ = -1;
    bool given_up_ = false;
    QByteArray stray_, leftover_;
    QByteArray carry_; // read by a wait the jog's stop cut short, for the stop's answer
    qint64 stray_size_ = 0, leftover_size_ = 0;

    SerialPort& com_;
};

} // namespace korvan

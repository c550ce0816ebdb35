#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "core/board_session.h"
#include "core/stored_port.h"

#include <QString>
#include <functional>
#include <memory>

namespace korvan::cli {

// The line a command uses refused, said once for every command: stored settings that
// cannot be used are the file's fault, given ones the command line's. kDone when usable.
int line_refused(const PortLine& line, const QString& given, Output& out);

// The port the command talks through, set up as the program sets it up at start-up
// (the stored port and line settings) unless the command line says otherwise, and the
// program's link over it. Every exchange opens and closes the port as the program's
// do; with hold_port() the device's lock stays taken in between.
class Session {
  public:
    Session(const Options& options, Output& out);
    ~Session();

    // Thrown by the first exchange when the port cannot be chosen; already reported.
    struct SetupFailed {
        int exit;
    };

    // Thrown when the wait for a reply was cut short (see cut_by()).
    struct Interrupted {
        int signo; // the signal that did it, or 0
        QString command;
        QString why; // "SIGINT", "end of input", ...
    };

    // Why the work under way is to end now ("SIGINT", "end of input with a jog
    // running", ...), or empty. Asked between short waits, on this thread.
    using CutReason = std::function<QString()>;
    // While `why` says so, a reply wait ends at once and throws Interrupted, and an
    // upload ends after its line in progress (see on_cut()).
    void cut_by(CutReason why) { cut_reason_ = std::move(why); }
    // A stop signal (StopSignals, installed by the caller) cuts the work short.
    void stop_on_signal();
    // Why the work is cut short now, or empty: what cut_by() says, or the running jog's
    // stop having gone on its own path.
    QString cut_reason() const;
    // What the running work does when it is cut short (an upload's request_stop);
    // cut() calls it. Cleared with an empty function.
    void on_cut(std::function<void()> handler) { on_cut_ = std::move(handler); }
    void cut() {
        if (on_cut_)
            on_cut_();
    }
    // While one lives, the session sends a jog's stop: its reply wait is cut short only by
    // a second signal, and never throws Interrupted.
    struct Stopping {
        explicit Stopping(Session& s) : s_(s), was_(s.stopping_) { s.stopping_ = true; }
        ~Stopping() { s_.stopping_ = was_; }
        Stopping(const Stopping&) = delete;
        Stopping& operator=(const Stopping&) = delete;

      private:
        Session& s_;
        bool was_;
    };

    // Keeps the lock for the rest of the command: nobody gets the port between a jog's
    // start and stop, or between the lines of an upload.
    void hold_port() {
        hold_ = true;
        if (board_)
            board_->hold(BoardSession::kCommand, true); // taken again at the next exchange
    }
    // Opens the port now, so that a connection says at once when it cannot; with
    // hold_port() the device then stays open, and locked, until release(): its lines
    // (DTR) are not dropped between commands, and no other program gets in between.
    void open_now();
    // Lets the device and its lock go.
    void release();
    // A reply's time-out back to the command line's (the link shortens a longer one
    // after each wait, as the program's does).
    void renew_timeout() {
        if (board_)
            board_->link.rx_timeout = options_.timeout.value_or(1);
    }
    // Where the next exchanges are reported (a connection's request of the moment).
    void set_output(Output& out) { out_ = &out; }
    Output& output() const { return *out_; }
    // Lets go of the lock the command holds, for good: a suspended command must not keep
    // everybody else off the port.
    void release_port();

    // The port number and the device the exchanges go to (the port is chosen first);
    // the number is 0 for a --device no number is bound to.
    int port_number();
    QString device();

    // The three ways the program sends (each throws PortError):
    // open, write, close;
    void plain(const QString& text);
    // the full transaction, which reads a reply for the commands that have one;
    void transaction(const QString& text);
    // the read-back buttons' exchange, which always waits for one.
    void query(const QString& text);
    // The jog's stop alone, on the stop's own path (a full transaction).
    void stop_alone();

    // The port and link the exchanges go through, chosen first.
    BoardSession& board() {
        ensure_open();
        return *board_;
    }
    Link& link() { return board().link; }
    // What the latest receive got, and whether it ended in "]" in time.
    const QString& reply() const { return board_->link.rx_data; }
    bool reply_complete() const { return board_->link.rx_data.endsWith(u']'); }
    int timeout_seconds() const { return board_ ? board_->link.rx_timeout : 1; }

    // Whether the device of the held port went away since the latest exchange.
    bool device_gone() const { return board_ && board_->device_gone(); }
    // That failure, told of the device the latest exchange used.
    PortError disconnected() const { return board_->disconnected(); }

    // Reports a port failure in the program's words; the exit status for it.
    int port_failed(const PortError& e);

  private:
    // Chooses the port and its line settings at the first exchange, so that a wrong
    // command line is told before anything about the port.
    void ensure_open();
    int open();

    const Options& options_;
    Output* out_;
    std::unique_ptr<BoardSession> board_;
    bool ready_ = false; // the port is chosen and its line settings set
    bool hold_ = false;
    bool stopping_ = false;
    CutReason cut_reason_;
    std::function<void()> on_cut_;
    void check_interrupted(const QString& text) const;
    void refuse_after_stop() const;
    [[noreturn]] void stop_went() const;
};

} // namespace korvan::cli

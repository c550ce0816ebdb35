#pragma once

#include "cli/options.h"
#include "cli/output.h"
#include "link/link.h"
#include "link/serial_port.h"

#include <QString>
#include <memory>

namespace korvan::cli {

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

    // Thrown when a stop signal ended the wait for a reply (see stop_on_signal()).
    struct Interrupted {
        int signo;
        QString command;
    };

    // A stop signal (StopSignals, installed by the caller) ends the wait for a reply at
    // once, and the exchange throws Interrupted.
    void stop_on_signal() { stop_on_signal_ = true; }

    // Keeps the lock for the rest of the command: nobody gets the port between a jog's
    // start and stop, or between the lines of an upload.
    void hold_port() { hold_ = true; }

    // The three ways the program sends (each throws PortError):
    // open, write, close;
    void plain(const QString& text);
    // the full transaction, which reads a reply for the commands that have one;
    void transaction(const QString& text);
    // the read-back buttons' exchange, which always waits for one.
    void query(const QString& text);

    Link& link() { return *link_; }
    // What the latest receive got, and whether it ended in "]" in time.
    const QString& reply() const { return link_->rx_data; }
    bool reply_complete() const { return link_->rx_data.endsWith(u']'); }
    int timeout_seconds() const { return link_ ? link_->rx_timeout : 1; }

    // Reports a port failure in the program's words; the exit status for it.
    int port_failed(const PortError& e);

  private:
    // Chooses the port and its line settings at the first exchange, so that a wrong
    // command line is told before anything about the port.
    void ensure_open();
    int open();

    const Options& options_;
    Output& out_;
    std::unique_ptr<SerialPort> com_;
    std::unique_ptr<Link> link_;
    bool numbered_ = true; // false: a --device that no number is bound to
    bool hold_ = false;
    bool stop_on_signal_ = false;
    void check_interrupted(const QString& text) const;
};

} // namespace korvan::cli

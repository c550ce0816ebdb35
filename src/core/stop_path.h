#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace korvan {

// A running jog's stop, on a path of its own. While a jog runs, the device it started on
// is held here (a duplicate of the port's descriptor, and the line settings it had), and
// a thread of its own sleeps on one wake-up. Whatever wakes it (the owner, a key, a signal,
// the end of input, a reader gone, the line gone, the program ending, a stop asked for
// from a shell) gets the stop written at once on that device, and on no other: a name
// that leads elsewhere by now is never looked at. Nothing the rest of the process does
// (a reply wait, a port probe, an answer nobody reads, Ctrl-Z) stands in its way.
//
// One per process: a program jogs one motor at a time.
class StopPath {
  public:
    // What woke the stop; the first cause wins.
    enum class Cause : int {
        None = 0,
        Owner,      // the jog's own stop: a released button, jog-stop, --for ran out
        JogStop,    // a jog-stop or release read from connect's input
        EndOfInput, // connect's input ended
        Signal,     // an ending signal (see signo())
        Suspend,    // Ctrl-Z, SIGTTIN or SIGTTOU
        ReaderGone, // the reader of connect's answers went away or stopped reading
        LineGone,   // the device hung up
        Exit,       // the program ends (its display went, its exit path)
        Shell,      // `korvan-cli jog stop` from another terminal
    };
    enum class State : int {
        Idle,    // no jog
        Armed,   // a jog's device is held; its start may still be on the way
        Sending, // the stop is being written
        Sent,    // every byte of the stop left
        Failed,  // the stop could not be written (see error())
    };

    static StopPath& instance();

    // Takes the device open on `fd` for the jog about to start: a duplicate, and its line
    // settings. `write_timeout_ms` bounds the stop's write on a stalled line. False, with
    // the reason, when it cannot (another jog of this process runs, no descriptor is left).
    bool arm(int fd, int write_timeout_ms, QString* why);
    // The jog's note on disk, removed here the moment the stop has left: however the
    // program ends after that, nothing says the motor may still be turning.
    void set_note(const QByteArray& path);
    // The start left: a cause that came while it went fires now, after it.
    void started();
    // The start did not leave: nothing is sent, the device is let go.
    void disarm();
    // Sends the stop now, once (later causes are ignored). Safe from any thread and from
    // a signal handler; does not wait.
    static void trigger(Cause cause, int signo = 0) noexcept;
    // Waits at most `ms` for the stop to have left or failed; the state then.
    State wait(int ms);
    // For a signal handler that must not return before the stop left (async-signal-safe).
    static void wait_in_handler(int ms) noexcept;
    // Back to idle once the owner has what it needs of the stop; the device is let go.
    void finish();

    State state() const { return State(state_.load()); }
    bool fired() const {
        const State s = state();
        return s == State::Sending || s == State::Sent || s == State::Failed;
    }
    // Whether the stop went on this path while other work ran, which that work is to end
    // for: not while the jog's owner reads the stop's own answer.
    bool cuts_work() const { return fired() && !collecting_.load(); }
    void set_collecting(bool on) { collecting_.store(on); }
    Cause cause() const { return Cause(cause_.load()); }
    int signo() const { return signo_.load(); }
    // errno of the write that failed, or ETIMEDOUT when the line did not take it in time.
    int error() const { return error_.load(); }
    // Readable from the moment the stop is being written until finish(): a wait elsewhere
    // (a reply, an event loop) polls it beside its own descriptors, and ends before the
    // board can answer the stop.
    int fired_fd() const { return fired_fd_; }
    // How a cause is told in answers: "jog-stop", "end_of_input", "SIGINT", ...
    static QString cause_text(Cause cause, int signo);

    // Where a stop can be asked for from another program of this user, for the device
    // with number `rdev` (see ask_holder_to_stop()); empty when no private folder exists.
    static QString socket_path(quint64 rdev);

  private:
    StopPath();
    void run();
    void fire();
    void answer_shell(int client, State s);
    void let_go();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::atomic<int> state_{int(State::Idle)};
    std::atomic<int> cause_{0};
    std::atomic<int> signo_{0};
    std::atomic<int> error_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> collecting_{false};
    std::atomic<unsigned> generation_{0};
    int wake_fd_ = -1;  // eventfd: a cause came, or the device to watch changed
    int fired_fd_ = -1; // eventfd: readable once the stop is being written
    int done_fd_ = -1;  // eventfd: readable once the stop left or failed
    int device_ = -1;   // the jog's device, open for writing
    int listen_ = -1;   // the socket a shell's stop request comes to
    QString socket_;
    int write_timeout_ms_ = 1000;
    bool have_settings_ = false;
    int waiting_client_ = -1; // a shell's request, answered once the stop went
    QByteArray note_;         // set before started(), read by the stop's thread
};

// What asking the holder of a device for its stop came to.
struct HolderStop {
    enum class Outcome { NoHolder, Sent, Failed, NoAnswer };
    Outcome outcome = Outcome::NoHolder;
    QString detail; // why it failed
};
// Asks the program of this user that holds `device` with a jog running to send its stop,
// and waits at most `ms` for it to say it did.
HolderStop ask_holder_to_stop(const QString& device, int ms = 100);

} // namespace korvan

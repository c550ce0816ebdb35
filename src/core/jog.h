#pragma once

#include "core/jog_record.h"
#include "core/stop_path.h"
#include "link/port_error.h"

#include <QString>
#include <functional>
#include <optional>

namespace korvan {

class BoardSession;
class Link;
class Echo;

enum class JogDirection { Cw, Ccw };

// "cw" or "ccw", as notes, korvan-cli and connect's answers say it.
QString jog_word(JogDirection direction);
// The direction a word names (case-insensitive), or none.
std::optional<JogDirection> jog_direction(const QString& word);
// What the board gets: the start of a jog in a direction, and the stop of any.
QString jog_start_command(JogDirection direction);
QString jog_stop_command();

// A hand jog's whole life, the same for every face (the Teach window's buttons,
// `korvan-cli jog`, connect's jog-start and jog-stop): noted on disk before the start
// goes, the port's lock kept while it runs, and the stop sent exactly once however
// it ends. The stop is written by StopPath on the device the start went to, so that
// whatever triggers it there (a signal, the end of input, the line gone) stops the motor
// at once; the face decides when the jog ends for it, and how the user is told.
class Jog {
  public:
    // How the face sends a command (the windows through PC Control's echo); throws
    // PortError.
    using Send = std::function<void(const QString& command)>;
    // `program` is who notes the jog: "korvan" or "korvan-cli".
    Jog(BoardSession& board, QString program, Send send);
    // A jog still running is left to its note (whoever destroys it decided so); its
    // hold on the lock goes.
    ~Jog();
    Jog(const Jog&) = delete;
    Jog& operator=(const Jog&) = delete;

    // Notes the jog, keeps the lock and sends the start. A start that did not leave
    // started nothing: the note and the lock go, and the PortError is thrown on. A
    // note that cannot be written does not keep the jog from running: `note_failed`
    // then says why (see note_failed_text()).
    void start(JogDirection direction, QString* note_failed = nullptr);
    bool running() const { return direction_.has_value(); }
    std::optional<JogDirection> direction() const { return direction_; }

    enum class Stop {
        NotRunning, // no jog ran: nothing was sent
        Sent,       // the stop left (and its answer, if any, is in the link)
        Failed,     // the stop did not leave: the note stays, the motor may still turn
    };
    // Sends the stop, once: from the moment it is tried the jog no longer runs, so a
    // second stop (a release after a focus change, a signal after a key) sends nothing.
    // Where its own path sent it already, this reads the board's answer.
    Stop stop();
    // Whether the stop went by its own path, before stop() was called, and why.
    bool stopped_early() const { return running() && StopPath::instance().fired(); }
    QString early_cause() const;
    // The stop went but its answer could not be read (the port's name leads elsewhere
    // by now, or its wait was cut short): there is no position to tell.
    bool answer_missed() const { return answer_missed_; }
    // Readable once the stop went on its own path: a face's wait can watch it.
    int fired_fd() const { return StopPath::instance().fired_fd(); }
    // Why the latest stop failed.
    const std::optional<PortError>& stop_error() const { return stop_error_; }

    // The device went away with the motor turning: the stop is tried on the device the
    // jog runs on (never on what has its name now); where it cannot leave, the jog ends
    // here and its note stays for the next start to ask about.
    Stop line_gone();

    // Ctrl-Z: the stop goes, and the lock is let go, before the process stops (so
    // that a rescue from another terminal works). resumed() tells, once, whether the
    // continued process had its jog ended that way.
    Stop suspend(int signo);
    bool resumed(int signo);

    // The program ends: the stop waits no longer than a second for its line and one
    // for the board's answer.
    Stop stop_for_exit();

  private:
    // The exchange that writes the stop (or reads its answer) through the face's Send.
    Stop stop_through_link();

    BoardSession& board_;
    QString program_;
    Send send_;
    std::optional<JogDirection> direction_;
    RunningJog record_;
    std::optional<PortError> stop_error_;
    int suspended_by_ = 0;
    bool answer_missed_ = false;
    bool armed_ = false; // the stop's own path holds this jog's device
};

// The stop alone, on its own path, for a jog nothing else will stop (a left-over one): a
// full transaction on `link`, whose port says which device.
void send_lone_stop(Link& link, Echo& echo);

// The texts every face tells of a jog, in one wording.
// Said, once, when a running jog cannot be noted on disk.
QString note_failed_text(const QString& program, const QString& why);
// Said on the standard error when Ctrl-Z stopped a jog: "SIGTSTP: jog stopped ({CS31}
// sent) before suspending".
QString jog_suspended_text(int signo);
// Said after the process is continued: "the jog ended when korvan was suspended
// (SIGTSTP)".
QString jog_ended_by_suspend_text(const QString& program, int signo);

} // namespace korvan

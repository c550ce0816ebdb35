#pragma once

#include "core/jog_record.h"
#include "link/port_error.h"

#include <QString>
#include <functional>
#include <optional>

namespace korvan {

class BoardSession;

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
// it ends. The face decides when it ends and how the user is told.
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
    Stop stop();
    // Why the latest stop failed.
    const std::optional<PortError>& stop_error() const { return stop_error_; }

    // The device went away with the motor turning: nothing can reach the board, so the
    // jog ends here and its note stays for the next start to ask about.
    void line_gone();

    // Ctrl-Z: the stop goes, and the lock is let go, before the process stops (so
    // that a rescue from another terminal works). resumed() tells, once, whether the
    // continued process had its jog ended that way.
    Stop suspend(int signo);
    bool resumed(int signo);

    // The program ends: the stop waits no longer than a second for its line and one
    // for the board's answer.
    Stop stop_for_exit();

  private:
    BoardSession& board_;
    QString program_;
    Send send_;
    std::optional<JogDirection> direction_;
    RunningJog record_;
    std::optional<PortError> stop_error_;
    int suspended_by_ = 0;
};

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

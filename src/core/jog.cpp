#include "core/jog.h"

#include "core/board_session.h"
#include "core/stop_signals.h"
#include "link/commands.h"

namespace korvan {

QString jog_word(JogDirection direction) {
    return direction == JogDirection::Cw ? QStringLiteral("cw") : QStringLiteral("ccw");
}

std::optional<JogDirection> jog_direction(const QString& word) {
    for (JogDirection d : {JogDirection::Cw, JogDirection::Ccw})
        if (word.compare(jog_word(d), Qt::CaseInsensitive) == 0)
            return d;
    return std::nullopt;
}

QString jog_start_command(JogDirection direction) {
    return cmd::state(
        QString::fromLatin1(direction == JogDirection::Cw ? cmd::kJogCw : cmd::kJogCcw));
}

QString jog_stop_command() {
    return cmd::state(QString::fromLatin1(cmd::kJogStop));
}

Jog::Jog(BoardSession& board, QString program, Send send)
    : board_(board), program_(std::move(program)), send_(std::move(send)) {}

Jog::~Jog() {
    if (direction_)
        board_.hold(BoardSession::kJog, false);
}

void Jog::start(JogDirection direction, QString* note_failed) {
    if (direction_)
        return;
    // Noted on disk before the start leaves: a program killed with the motor turning
    // is reminded of it at its next start.
    QString why;
    if (!record_.begin(board_.port_number(), board_.device(), jog_word(direction), program_,
                       &why) &&
        note_failed)
        *note_failed = why;
    board_.hold(BoardSession::kJog, true);
    // Counted as running before the start goes: a start cut off half-way may still have
    // reached the board, and it is taken back below only when nothing left.
    direction_ = direction;
    stop_error_.reset();
    try {
        send_(jog_start_command(direction));
    } catch (const PortError&) {
        direction_.reset();
        record_.end();
        board_.hold(BoardSession::kJog, false);
        throw;
    }
}

Jog::Stop Jog::stop() {
    if (!direction_)
        return Stop::NotRunning;
    direction_.reset();
    Stop result = Stop::Sent;
    try {
        send_(jog_stop_command());
        record_.end();
    } catch (const PortError& e) {
        stop_error_ = e;
        result = Stop::Failed;
        record_.leave();
    }
    board_.hold(BoardSession::kJog, false);
    return result;
}

void Jog::line_gone() {
    if (!direction_)
        return;
    direction_.reset();
    record_.leave();
    stop_error_ = board_.disconnected();
    board_.hold(BoardSession::kJog, false);
}

Jog::Stop Jog::suspend(int signo) {
    if (!direction_)
        return Stop::NotRunning;
    suspended_by_ = signo;
    return stop();
}

bool Jog::resumed(int signo) {
    if (!suspended_by_ || suspended_by_ != signo)
        return false;
    suspended_by_ = 0;
    return true;
}

Jog::Stop Jog::stop_for_exit() {
    if (!direction_)
        return Stop::NotRunning;
    board_.com.setWriteTimeout(1000);
    board_.link.rx_timeout = 1;
    return stop();
}

QString note_failed_text(const QString& program, const QString& why) {
    return QStringLiteral("running jogs cannot be noted (%1); were %2 killed, nothing would "
                          "remind of a running one")
        .arg(why, program);
}

QString jog_suspended_text(int signo) {
    return QStringLiteral("%1: jog stopped (%2 sent) before suspending")
        .arg(StopSignals::name(signo), jog_stop_command());
}

QString jog_ended_by_suspend_text(const QString& program, int signo) {
    return QStringLiteral("the jog ended when %1 was suspended (%2)")
        .arg(program, StopSignals::name(signo));
}

} // namespace korvan

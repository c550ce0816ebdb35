#include "core/jog.h"

#include "core/board_session.h"
#include "core/stop_signals.h"
#include "link/commands.h"
#include "link/link.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>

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
    if (armed_) {
        board_.com.setWakeFd(-1);
        StopPath::instance().finish();
    }
    if (direction_)
        board_.hold(BoardSession::kJog, false);
}

namespace {
// Clears the link's route for the stop however the exchange ends.
struct RouteReset {
    Link& link;
    ~RouteReset() { link.stop_route = {}; }
};

// A stop its own path could not write, told as the port's failure.
PortError stop_not_sent(const StopPath& path, const BoardSession& board) {
    const int error = path.error();
    if (path.cause() == StopPath::Cause::LineGone || error == EIO || error == ENXIO ||
        error == ENODEV)
        return board.disconnected();
    return PortError(PortFailure::WriteFailed, board.com.CommPort(), board.com.openedDevice(),
                     error == ETIMEDOUT ? QStringLiteral("the line did not accept the stop in time")
                                        : QString::fromLocal8Bit(std::strerror(error)));
}

// "[-123]": what the board answers a stop with.
bool is_position(const QByteArray& reply) {
    if (reply.size() < 3 || !reply.startsWith('[') || !reply.endsWith(']'))
        return false;
    const QByteArray digits = reply.mid(1, reply.size() - 2);
    bool ok = false;
    digits.toLongLong(&ok);
    return ok;
}

// The stop written on its own path, for the exchange under way; throws when it did not leave.
void send_on_path(StopPath& path, const BoardSession& board) {
    StopPath::trigger(StopPath::Cause::Owner);
    if (path.wait(board.com.writeTimeout() + 1000) != StopPath::State::Sent)
        throw stop_not_sent(path, board);
}
} // namespace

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
    answer_missed_ = false;
    StopPath& path = StopPath::instance();
    // The device the start goes to is the one the stop goes to, whatever its name says
    // later: the stop's path takes it as soon as the port is open.
    board_.link.stop_route.opened = [this, &path] {
        if (armed_)
            return;
        QString refused;
        if (!path.arm(board_.com.descriptor(), board_.com.writeTimeout(), &refused))
            throw PortError(PortFailure::Other, board_.com.CommPort(), board_.com.openedDevice(),
                            refused);
        armed_ = true;
        path.set_note(QFile::encodeName(record_.path()));
    };
    try {
        RouteReset reset{board_.link};
        send_(jog_start_command(direction));
    } catch (const PortError&) {
        if (armed_)
            path.disarm();
        armed_ = false;
        direction_.reset();
        record_.end();
        board_.hold(BoardSession::kJog, false);
        throw;
    }
    if (armed_) {
        path.started();
        // A reply wait of other work ends at once when the stop goes.
        board_.com.setWakeFd(path.fired_fd());
    }
}

QString Jog::early_cause() const {
    const StopPath& path = StopPath::instance();
    return StopPath::cause_text(path.cause(), path.signo());
}

Jog::Stop Jog::stop() {
    if (!direction_)
        return Stop::NotRunning;
    direction_.reset();
    const Stop result = stop_through_link();
    board_.hold(BoardSession::kJog, false);
    return result;
}

Jog::Stop Jog::stop_through_link() {
    answer_missed_ = false;
    if (!armed_) { // a face whose Send is no link (tests of the faces' logic)
        try {
            send_(jog_stop_command());
            record_.end();
            return Stop::Sent;
        } catch (const PortError& e) {
            stop_error_ = e;
            record_.leave();
            return Stop::Failed;
        }
    }
    StopPath& path = StopPath::instance();
    board_.com.setWakeFd(-1);
    path.set_collecting(true);
    struct Finish {
        Jog& jog;
        StopPath& path;
        ~Finish() {
            path.finish();
            jog.armed_ = false;
        }
    } finish{*this, path};
    const bool early = path.fired();
    if (early)
        path.wait(board_.com.writeTimeout() + 1000); // it may still be on its way
    if (path.state() == StopPath::State::Failed) {
        stop_error_ = stop_not_sent(path, board_);
        record_.leave();
        return Stop::Failed;
    }
    Link& link = board_.link;
    // Once its write has begun nothing is flushed: the board's answer may be on its way.
    link.stop_route.went = [&path] { return path.fired(); };
    link.stop_route.send = [this, &path] { send_on_path(path, board_); };
    // The stop went while other work waited for its answer: that answer may come first.
    const bool went_before = path.fired();
    if (went_before)
        link.stop_route.answer = [](const QByteArray& reply) { return is_position(reply); };
    std::optional<PortError> failed;
    try {
        RouteReset reset{link};
        send_(jog_stop_command());
    } catch (const PortError& e) {
        failed = e;
    }
    // The port's name may lead nowhere, or elsewhere, by now: the stop goes on the jog's
    // own device all the same.
    StopPath::trigger(StopPath::Cause::Owner);
    if (path.wait(board_.com.writeTimeout() + 1000) != StopPath::State::Sent) {
        stop_error_ = failed && path.state() != StopPath::State::Failed
                          ? *failed
                          : stop_not_sent(path, board_);
        record_.leave();
        return Stop::Failed;
    }
    // It went; only its answer could not be read (the name leads elsewhere now), or the
    // work the stop cut short read it.
    if (failed || (went_before && link.rx_data.isEmpty()))
        answer_missed_ = true;
    record_.end();
    return Stop::Sent;
}

Jog::Stop Jog::line_gone() {
    if (!direction_)
        return Stop::NotRunning;
    direction_.reset();
    Stop result = Stop::Failed;
    if (armed_) {
        StopPath& path = StopPath::instance();
        board_.com.setWakeFd(-1);
        StopPath::trigger(StopPath::Cause::LineGone);
        // Tried on the device the jog runs on: it may be there still, under another name.
        if (path.wait(board_.com.writeTimeout() + 1000) == StopPath::State::Sent) {
            result = Stop::Sent;
            answer_missed_ = true;
        }
        path.finish();
        armed_ = false;
    }
    if (result == Stop::Sent) {
        record_.end();
    } else {
        record_.leave();
        stop_error_ = board_.disconnected();
    }
    board_.hold(BoardSession::kJog, false);
    return result;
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

void send_lone_stop(Link& link, Echo& echo) {
    StopPath& path = StopPath::instance();
    bool armed = false;
    SerialPort& com = link.com();
    link.stop_route.opened = [&] {
        if (armed)
            return;
        QString refused;
        if (!path.arm(com.descriptor(), com.writeTimeout(), &refused))
            throw PortError(PortFailure::Other, com.CommPort(), com.openedDevice(), refused);
        armed = true;
        path.set_collecting(true); // its own answer is read, not cut short
        path.started();
    };
    link.stop_route.went = [] { return false; };
    link.stop_route.send = [&] {
        StopPath::trigger(StopPath::Cause::Owner);
        if (path.wait(com.writeTimeout() + 1000) != StopPath::State::Sent)
            throw PortError(PortFailure::WriteFailed, com.CommPort(), com.openedDevice(),
                            QString::fromLocal8Bit(std::strerror(path.error())));
    };
    struct Done {
        Link& link;
        StopPath& path;
        bool& armed;
        ~Done() {
            link.stop_route = {};
            if (armed)
                path.finish();
        }
    } done{link, path, armed};
    link.transaction(jog_stop_command(), echo);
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

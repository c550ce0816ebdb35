/*
 * Simulates the board's side of the serial line. feed() gathers brace-framed commands byte by
 * byte, and handle() splits each one into a two-letter code and an argument, then dispatches it to
 * handlers that change settings, store sequence lines or start motion; framed() wraps the few
 * replies with any requested faults. Motion is lazy: a Move records its origin, direction, start
 * tick and MoveProfile, and the position is worked out from the clock when it is read rather than
 * stepped. advance() must run before state is read or changed, so that moves which have ended by
 * now are settled and the taught-line replay proceeds through its dwells. stop_everything()
 * settles the current move and drops the replay before each new motion, so the newest command
 * wins.
 */
#include "sim/board_model.h"

#include "core/board_settings.h"
#include "link/commands.h"
#include "link/text_number.h"

#include <QList>
#include <algorithm>
#include <chrono>

namespace korvan::sim {

namespace {

// Default clock: milliseconds of std::chrono::steady_clock, which never goes backwards when the
// wall clock is changed.
qint64 steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A whole number with an optional sign and nothing else, within [lo, hi]; the board's
// field holds at most 12 characters.
std::optional<qint64> whole(QByteArrayView text, qint64 lo, qint64 hi) {
    // Length is checked before parsing, so "0000000000001" (13 characters) is refused even though
    // its value is 1.
    if (text.size() > 12)
        return std::nullopt;
    return whole_number_text(text, lo, hi);
}

// An empty field keeps the setting; anything else must be a number in range.
struct Field {
    bool ok = true;
    std::optional<qint64> value;
};
// Examples: "" gives {true, none}, which keeps the setting; "300" gives {true, 300}; "abc" or an
// out-of-range number gives {false, none}, which callers treat as refusing the whole command.
Field optional_whole(QByteArrayView text, qint64 lo, qint64 hi) {
    if (text.isEmpty())
        return {};
    const auto v = whole(text, lo, hi);
    return {v.has_value(), v};
}

constexpr qint64 kMaxRate = kMaxStepRate;
constexpr qint64 kMaxRamp = kMaxRampFactor;
// The signed 32-bit range for step counts.
constexpr qint64 kMinSteps = -2147483648LL;
constexpr qint64 kMaxSteps = 2147483647LL;
constexpr qint64 kMaxDwell = 360000; // an hour
// Converts dwell, counted in hundredths of a second, into ticks; start_next_line multiplies a
// line's dwell by this.
constexpr qint64 kTicksPerDwell = kTicksPerSecond / 100;

// The codes whose single instruction carries a step count.
bool takes_steps(const QByteArray& code) {
    // An unknown code gives false here, so callers test is_instruction separately to refuse it.
    for (const auto& i : kInstructions)
        if (code == i.code)
            return i.sends_steps;
    return false;
}

bool is_instruction(const QByteArray& code) {
    for (const auto& i : kInstructions)
        if (code == i.code)
            return true;
    return false;
}

// kInstructions holds its numbers as text, so the integer is compared as text. A number with no
// entry gives an empty code, and run_instruction refuses an empty code.
QByteArray code_of_number(int number) {
    for (const auto& i : kInstructions)
        if (QByteArray(i.number) == QByteArray::number(number))
            return i.code;
    return {};
}

} // namespace

// An empty Clock falls back to steady_ms, so clock_ is always callable.
BoardModel::BoardModel(Clock clock) : clock_(clock ? std::move(clock) : Clock(steady_ms)) {}

qint64 BoardModel::now_ticks() const {
    // Move::t0, the profiles and the replay times all count in ticks; kTicksPerMs converts the
    // clock's milliseconds into ticks.
    return clock_() * kTicksPerMs;
}

// ---- the line --------------------------------------------------------------

std::vector<Exchange> BoardModel::feed(QByteArrayView bytes) {
    // A frame may span several calls: in_frame_, frame_overflow_ and frame_ carry the partial
    // frame over. Each frame is handled as soon as its '}' arrives, so one call can return several
    // exchanges, in order.
    std::vector<Exchange> out;
    for (const char c : bytes) {
        if (c == '{') {
            // A brace inside a frame starts afresh: the broken frame is lost.
            in_frame_ = true;
            frame_overflow_ = false;
            frame_ = "{";
            continue;
        }
        if (!in_frame_)
            continue;
        // After an overflow, bytes are skipped up to the closing '}' with no second Exchange. A
        // '{' in the meantime still starts a new frame, because it is tested first.
        if (frame_overflow_) {
            if (c == '}')
                in_frame_ = false;
            continue;
        }
        frame_ += c;
        if (c == '}') {
            in_frame_ = false;
            out.push_back(handle(frame_));
            frame_.clear();
        } else if (frame_.size() >= kMaxFrame) {
            // Too long for any command: drop it up to its closing brace.
            Exchange ex;
            // The frame has reached kMaxFrame bytes with no '}'; the Exchange shows only its first
            // 32 bytes plus "...".
            ex.command = frame_.left(32) + "...";
            ex.understood = false;
            out.push_back(ex);
            frame_overflow_ = true;
            frame_.clear();
        }
    }
    return out;
}

// command("{CU}") returns the CU exchange. Text with no closing brace returns an Exchange marked
// not understood and with no reply, and its bytes stay buffered for the next feed. Text holding
// several frames returns only the last one.
Exchange BoardModel::command(const QByteArray& text) {
    auto got = feed(text);
    return got.empty() ? Exchange{text, {}, false, false} : got.back();
}

// no_reply gives an empty reply, so nothing is sent. Otherwise the garbage goes in front of '[',
// and no_bracket leaves off ']'; for example, body "5" with garbage "xx" gives "xx[5]".
QByteArray BoardModel::framed(const QByteArray& body) const {
    if (faults_.no_reply)
        return {};
    QByteArray reply = faults_.garbage + '[' + body;
    if (!faults_.no_bracket)
        reply += ']';
    return reply;
}

Exchange BoardModel::handle(const QByteArray& frame) {
    // advance() comes first, so the command acts on where the motor has got to by now, and a move
    // that ended earlier has already set its home or mark.
    advance();
    Exchange ex;
    ex.command = frame;
    // Strips the braces: "{CI300}" gives code "CI" and argument "300". "{}" gives an empty code
    // and falls through every branch, so it is not understood.
    const QByteArray body = frame.mid(1, frame.size() - 2);
    const QByteArray code = body.left(2);
    const QByteArray arg = body.mid(2);
    bool ok = false;
    // A code listed in ignored_settings is refused before dispatch, so its setting stays as it was
    // and {CU} reports the old value.
    if (std::find(faults_.ignored_settings.begin(), faults_.ignored_settings.end(), code) !=
        faults_.ignored_settings.end()) {
        ok = false; // as if its value were out of range
    } else if (code == "CS") {
        ok = handle_state(arg, ex);
    } else if (code == "CU" && arg.isEmpty()) {
        // Fields in board order: location (steps from home, after advance), start rate, max rate,
        // ramp, step mode and stop power as 0 or 1.
        const QList<QByteArray> fields{
            QByteArray::number(location()), QByteArray::number(start_rate_),
            QByteArray::number(max_rate_),  QByteArray::number(ramp_),
            QByteArray::number(step_mode_), stop_power_ ? "1" : "0"};
        ex.reply = framed(fields.join(','));
        ex.answers = true;
        ok = true;
    } else if (code == "CV" && arg.isEmpty()) {
        QList<QByteArray> pins;
        for (int pin = 1; pin <= 4; ++pin)
            pins << (pin_level(pin, position_) ? "1" : "0");
        ex.reply = framed(pins.join(','));
        ex.answers = true;
        ok = true;
    } else if (code == "CD" && (arg == "0" || arg == "1")) {
        demo_ = arg == "1";
        ok = true;
    } else if (code == "CP" && (arg == "0" || arg == "1")) {
        stop_power_ = arg == "1";
        ok = true;
    } else if (code == "CC") {
        // Only a single digit from 0 to 2 is accepted, so "01" or "+1" is refused even where
        // whole() alone would take it.
        if (const auto v = whole(arg, 0, 2); v && arg.size() == 1) {
            step_mode_ = int(*v);
            ok = true;
        }
    } else if (code == "CI" || code == "CA" || code == "CB") {
        // The ramp may be 0, which means no ramp, while both rates start at 1; the chained ternary
        // picks which member receives the value.
        const auto v = code == "CB" ? whole(arg, 0, kMaxRamp) : whole(arg, 1, kMaxRate);
        if (v) {
            (code == "CI" ? start_rate_ : code == "CA" ? max_rate_ : ramp_) = *v;
            ok = true;
        }
    } else if (code == "CE") {
        ok = handle_line(arg);
    } else if (code == "CG" && arg == "2") {
        // The replay copies the stored lines and skips any slot not yet filled; the first line
        // starts at once. An empty sequence is still understood, but nothing moves.
        stop_everything();
        replay_.clear();
        for (const auto& line : lines_)
            if (line)
                replay_.push_back(*line);
        replay_next_ = 0;
        if (!replay_.empty())
            start_next_line(now_ticks());
        ok = true;
    } else if (is_instruction(code)) {
        ok = handle_instruction(code, arg);
    }
    ex.understood = ok;
    return ex;
}

bool BoardModel::handle_state(const QByteArray& arg, Exchange& ex) {
    // Only these argument values change state_, and each first stops the motor and any replay.
    static const QList<QByteArray> modes{cmd::kPcControl, cmd::kPulse,   cmd::kPot270,
                                         cmd::kPot720,    cmd::kVoltage, cmd::kTeach};
    if (modes.contains(arg)) {
        stop_everything();
        state_ = QString::fromLatin1(arg);
        return true;
    }
    // The motor halts at once, so the reply gives the location reached when the command came.
    if (arg == cmd::kJogStop) {
        stop_everything();
        ex.reply = framed(QByteArray::number(location()));
        ex.answers = true;
        return true;
    }
    if (arg == cmd::kJogCw || arg == cmd::kJogCcw) {
        stop_everything();
        // A jog is endless and watches no pin, so only a later command ends it.
        start_move(0, arg == cmd::kJogCw ? 1 : -1, true, 0, Move::AtPin::Nothing, true,
                   now_ticks());
        return true;
    }
    return false;
}

bool BoardModel::handle_instruction(const QByteArray& code, const QByteArray& arg) {
    // No comma means the single form, for example "{IE-400}". A code that takes no steps must have
    // an empty argument, or it is refused.
    if (!arg.contains(',')) {
        // The single instruction: a step count for the four codes that take one.
        std::optional<qint64> steps;
        if (takes_steps(code)) {
            steps = whole(arg, kMinSteps, kMaxSteps);
            if (!steps)
                return false;
        } else if (!arg.isEmpty()) {
            return false;
        }
        stop_everything(); // the newest instruction wins
        return run_instruction(code, steps, now_ticks());
    }
    // The all-settings instruction: steps, start rate, max rate, ramp, step mode.
    const QList<QByteArray> f = arg.split(',');
    if (f.size() != 5)
        return false;
    std::optional<qint64> steps;
    if (takes_steps(code)) {
        steps = whole(f[0], kMinSteps, kMaxSteps);
        if (!steps)
            return false;
    }
    const Field start = optional_whole(f[1], 1, kMaxRate);
    const Field max = optional_whole(f[2], 1, kMaxRate);
    const Field ramp = optional_whole(f[3], 0, kMaxRamp);
    const Field mode = optional_whole(f[4], 0, 2);
    if (!start.ok || !max.ok || !ramp.ok || !mode.ok)
        return false;
    stop_everything();
    start_rate_ = start.value.value_or(start_rate_);
    max_rate_ = max.value.value_or(max_rate_);
    ramp_ = ramp.value.value_or(ramp_);
    step_mode_ = int(mode.value.value_or(step_mode_));
    return run_instruction(code, steps, now_ticks());
}

bool BoardModel::handle_line(const QByteArray& arg) {
    const QList<QByteArray> f = arg.split(',');
    // Nine fields: line number, line count, instruction number, steps, start rate, max rate, ramp,
    // dwell and step mode.
    if (f.size() != 9)
        return false;
    const auto number = whole(f[0], 1, kMaxLines);
    const auto count = whole(f[1], 1, kMaxLines);
    const auto instruction = whole(f[2], 1, 11);
    if (!number || !count || !instruction || *number > *count)
        return false;
    SequenceLine line;
    line.instruction = int(*instruction);
    const Field steps = optional_whole(f[3], kMinSteps, kMaxSteps);
    const Field start = optional_whole(f[4], 1, kMaxRate);
    const Field max = optional_whole(f[5], 1, kMaxRate);
    const Field ramp = optional_whole(f[6], 0, kMaxRamp);
    const Field dwell = optional_whole(f[7], 0, kMaxDwell);
    const Field mode = optional_whole(f[8], -1, 2); // -1: no step mode chosen
    if (!steps.ok || !start.ok || !max.ok || !ramp.ok || !dwell.ok || !mode.ok)
        return false;
    line.steps = steps.value;
    line.start_rate = start.value;
    line.max_rate = max.value;
    line.ramp = ramp.value;
    line.dwell = dwell.value;
    if (mode.value && *mode.value >= 0)
        line.step_mode = int(*mode.value);
    // The first line, or a new length, begins a new sequence.
    if (*number == 1 || qint64(lines_.size()) != *count)
        lines_.assign(std::size_t(*count), std::nullopt);
    lines_[std::size_t(*number - 1)] = line;
    return true;
}

// ---- motion ----------------------------------------------------------------

bool BoardModel::pin_level(int pin, qint64 pos) const {
    if (pin < 1 || pin > 4)
        return false;
    // An input switched on from outside holds whatever the position. Otherwise IP1 and IP2 follow
    // the limit switches at the given position, and IP3 and IP4 only follow inputs_.
    if (inputs_[std::size_t(pin - 1)])
        return true;
    if (pin == 1 && low_limit_ && pos <= *low_limit_)
        return true;
    if (pin == 2 && high_limit_ && pos >= *high_limit_)
        return true;
    return false;
}

// Steps left before the pin comes on in direction dir: 0 if it is on already, the distance to the
// matching limit if one lies ahead, otherwise none, and then only set_input can stop the move.
// Example: at position 50, going down with a low limit of -100, the answer is 150.
std::optional<qint64> BoardModel::steps_to_pin(int pin, int dir) const {
    if (pin_level(pin, position_))
        return 0;
    if (pin == 1 && dir < 0 && low_limit_)
        return position_ - *low_limit_;
    if (pin == 2 && dir > 0 && high_limit_)
        return *high_limit_ - position_;
    return std::nullopt;
}

void BoardModel::start_move(qint64 distance, int dir, bool endless, int watch_pin,
                            Move::AtPin at_pin, bool jog, qint64 t0) {
    Move m;
    // Rates become step periods for the profile, and an endless move gets distance -1. The cap is
    // taken from the limits as they stand at the start.
    m.profile = MoveProfile(period_for_rate(start_rate_), period_for_rate(max_rate_), ramp_,
                            endless ? -1 : distance);
    m.origin = position_;
    m.dir = dir;
    m.t0 = t0;
    m.watch_pin = watch_pin;
    m.at_pin = at_pin;
    m.jog = jog;
    if (watch_pin)
        m.cap = steps_to_pin(watch_pin, dir);
    move_ = m;
}

bool BoardModel::run_instruction(const QByteArray& code, std::optional<qint64> steps, qint64 t0) {
    // A step-taking code with no count is refused; this matters on replay, where a line's steps
    // field may be empty.
    if (takes_steps(code) && !steps)
        return false;
    if (code == "CQ") {
        home_ = position_;
        return true;
    }
    if (code == "CR") {
        mark_ = position_;
        return true;
    }
    // The direction comes from the sign of delta, and the distance is its size. Stopping runs
    // watch IP1 going down and IP2 going up. Example: with home 100 and position 250, "PF50" gives
    // delta -100, so 100 steps anti-clockwise watching IP1.
    auto go_by = [&](qint64 delta, bool stops) {
        const int dir = delta < 0 ? -1 : 1;
        const int pin = stops ? (dir < 0 ? 1 : 2) : 0;
        start_move(delta < 0 ? -delta : delta, dir, false, pin, Move::AtPin::Nothing, false, t0);
    };
    if (code == "IE")
        go_by(*steps, false);
    else if (code == "PG")
        go_by(*steps, true);
    else if (code == "ID")
        go_by(home_ + *steps - position_, false);
    else if (code == "PF")
        go_by(home_ + *steps - position_, true);
    else if (code == "IM")
        go_by(mark_ - position_, false);
    else if (code == "IN")
        go_by(home_ - position_, false);
    else if (code == "PH")
        start_move(0, 1, true, 2, Move::AtPin::Nothing, false, t0);
    else if (code == "PJ")
        start_move(0, -1, true, 1, Move::AtPin::SetHome, false, t0);
    else if (code == "PK")
        start_move(0, 1, true, 2, Move::AtPin::SetMark, false, t0);
    else
        return false;
    return true;
}

qint64 BoardModel::move_steps_at(qint64 ticks) const {
    // Steps done by the given tick along the profile's curve, held at the cap where a limit switch
    // stops the move.
    qint64 n = move_->profile.steps_in(ticks - move_->t0);
    if (move_->cap)
        n = std::min(n, *move_->cap);
    return n;
}

std::optional<qint64> BoardModel::move_end() const {
    // The move's end tick: the profile distance, or the cap if that is smaller. An endless move
    // with no cap has no end and runs until a command or an input stops it.
    qint64 steps = move_->profile.distance();
    if (move_->cap && (steps < 0 || *move_->cap < steps))
        steps = *move_->cap;
    if (steps < 0)
        return std::nullopt;
    return move_->t0 + move_->profile.ticks_for(steps);
}

void BoardModel::finish_move(qint64 at_ticks, bool by_pin) {
    // The position is fixed at the step reached at at_ticks. Home or mark is set only when the pin
    // ended the move, never when a command cut it short.
    position_ = move_->origin + move_->dir * move_steps_at(at_ticks);
    if (by_pin) {
        if (move_->at_pin == Move::AtPin::SetHome)
            home_ = position_;
        else if (move_->at_pin == Move::AtPin::SetMark)
            mark_ = position_;
    }
    move_.reset();
}

void BoardModel::stop_everything() {
    // Settles any motion at the current tick and drops the replay; the stored lines in lines_ are
    // kept.
    const qint64 now = now_ticks();
    if (move_)
        finish_move(now, false);
    replay_.clear();
    replay_next_ = 0;
    replay_at_.reset();
}

void BoardModel::start_next_line(qint64 t0) {
    replay_at_.reset();
    // Past the last line the replay ends, and replaying() then reports false.
    if (replay_next_ >= replay_.size()) {
        replay_.clear();
        replay_next_ = 0;
        return;
    }
    const SequenceLine line = replay_[replay_next_++];
    // Empty fields of the line keep the current settings, and the settings the line does carry
    // remain in force after the replay.
    start_rate_ = line.start_rate.value_or(start_rate_);
    max_rate_ = line.max_rate.value_or(max_rate_);
    ramp_ = line.ramp.value_or(ramp_);
    step_mode_ = line.step_mode.value_or(step_mode_);
    replay_dwell_ = line.dwell.value_or(0) * kTicksPerDwell;
    run_instruction(code_of_number(line.instruction), line.steps, t0);
    // If the line started no move (CQ, CR or an unknown number), its dwell counts from t0.
    // Otherwise advance or set_input schedules the next line when the move ends.
    if (!move_)
        replay_at_ = t0 + replay_dwell_;
}

void BoardModel::advance() {
    const qint64 now = now_ticks();
    // Catches up with the clock in order. Each finished move is settled at its own end tick, and
    // each next line starts at its scheduled tick rather than at now, so one late call replays
    // several lines with their true timing. Example: a move ending at tick 100 with a 10-tick
    // dwell starts the next line at tick 110, even if now is 500.
    while (true) {
        if (move_) {
            const auto end = move_end();
            if (!end || *end > now)
                return;
            // The cap ended the move, meaning a limit switch did, when the move is endless or the
            // cap is no larger than the profile's distance.
            const bool by_pin = move_->cap && (move_->profile.distance() < 0 ||
                                               *move_->cap <= move_->profile.distance());
            finish_move(*end, by_pin);
            if (!replay_.empty())
                replay_at_ = *end + replay_dwell_;
            continue;
        }
        if (replay_at_ && *replay_at_ <= now) {
            start_next_line(*replay_at_);
            continue;
        }
        return;
    }
}

void BoardModel::set_input(int pin, bool active) {
    if (pin < 1 || pin > 4)
        return;
    advance();
    inputs_[std::size_t(pin - 1)] = active;
    // Only a move that watches this pin is stopped. The position reached is computed here because
    // position_ still holds the move's origin until finish_move.
    if (move_ && move_->watch_pin == pin && pin_level(pin, position_)) {
        // An input that comes while the motor runs towards it stops it there.
        const qint64 now = now_ticks();
        const qint64 pos = move_->origin + move_->dir * move_steps_at(now);
        if (pin_level(pin, pos)) {
            finish_move(now, true);
            if (!replay_.empty())
                replay_at_ = now + replay_dwell_;
        }
    }
}

void BoardModel::set_limits(std::optional<qint64> low, std::optional<qint64> high) {
    // advance first, so that moves already ended are settled under the old limits. A running move
    // keeps the cap it was given at its start.
    advance();
    low_limit_ = low;
    high_limit_ = high;
}

// ---- what the board holds --------------------------------------------------

QString BoardModel::state() {
    advance();
    return state_;
}
bool BoardModel::demo() {
    return demo_;
}
qint64 BoardModel::position() {
    advance();
    // While moving, position_ is still the origin, so the current step is worked out from the
    // clock.
    return move_ ? move_->origin + move_->dir * move_steps_at(now_ticks()) : position_;
}
qint64 BoardModel::location() {
    return position() - home();
}
qint64 BoardModel::home() {
    advance();
    return home_;
}
qint64 BoardModel::mark() {
    advance();
    return mark_;
}
qint64 BoardModel::start_rate() {
    advance();
    return start_rate_;
}
qint64 BoardModel::max_rate() {
    advance();
    return max_rate_;
}
qint64 BoardModel::ramp() {
    advance();
    return ramp_;
}
int BoardModel::step_mode() {
    advance();
    return step_mode_;
}
bool BoardModel::stop_power() {
    return stop_power_;
}
bool BoardModel::input(int pin) {
    // Uses the current position, so a limit switch shows as on while the motor is beyond it.
    return pin_level(pin, position());
}
bool BoardModel::moving() {
    advance();
    return move_.has_value();
}
bool BoardModel::jogging() {
    advance();
    return move_ && move_->jog;
}
bool BoardModel::replaying() {
    advance();
    return !replay_.empty();
}

QString BoardModel::summary() {
    // location() calls advance first, so the members read directly below are current.
    const qint64 loc = location();
    QString motion = QStringLiteral("standing");
    if (moving())
        motion = move_->dir > 0 ? QStringLiteral("turning clockwise")
                                : QStringLiteral("turning anti-clockwise");
    QString pins;
    for (int pin = 1; pin <= 4; ++pin)
        pins += input(pin) ? u'1' : u'0';
    return QStringLiteral("state %1, demo %2, at %3 from home (%4), home %5, mark %6, "
                          "rates %7..%8 steps/s, ramp %9, step mode %10, stop power %11, "
                          "inputs %12, %13 sequence line(s)%14")
        .arg(state_, demo_ ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(loc)
        .arg(motion)
        .arg(home_)
        .arg(mark_)
        .arg(start_rate_)
        .arg(max_rate_)
        .arg(ramp_)
        .arg(step_mode_)
        .arg(stop_power_ ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(pins)
        .arg(lines_.size())
        .arg(replaying() ? QStringLiteral(", replaying") : QString());
}

} // namespace korvan::sim

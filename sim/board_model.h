#pragma once

// A model of the Korvan board as the setup program sees it from the serial line.
//
// Bytes from the line go in through feed(); it returns, for every complete
// "{...}" command, the command and the bytes the board sends back. Only three
// commands answer, each framed "[" ... "]":
//   {CU}    [location,start rate,max rate,ramp factor,step mode,stop power]
//   {CV}    [IP1,IP2,IP3,IP4]              each 0 or 1
//   {CS31}  [location]                     after stopping the motor
// The location is counted in steps from the home position.
//
// Motion happens in time, read from the clock given at construction (milliseconds,
// monotonic), so tests can move time on by hand. What the board does with each
// command, where the program leaves it to the board:
//   - a motion instruction, a jog start, a replay or a change of state ends the
//     motion under way where it stands; the newest command wins;
//   - {CS31} stops the motor at once (no braking), so the answer gives the step
//     reached when the command came;
//   - an instruction or setting whose argument is not a whole number in range is
//     ignored as a whole, as is every command the board does not know; an empty
//     field of the all-settings instruction or a sequence line keeps the setting;
//   - a setting named in Faults::ignored_settings is ignored by its own command;
//   - rates 1..32767 steps/s, ramp factor 0..32767 (0: no ramp), steps within
//     32 bits; a sequence holds at most kMaxLines lines, dwell is in 1/100 s;
//   - IP1 stops anti-clockwise runs (PJ, and PF/PG going down), IP2 clockwise
//     runs (PH, PK, and PF/PG going up); PJ makes the place where IP1 came the
//     home position, PK makes the place where IP2 came the mark;
//   - optional limit switches (set_limits) drive IP1 at or below the low end and
//     IP2 at or above the high end, so the "until input" runs end by themselves.
//
// Not thread-safe: the pty front end serialises every call.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "core/move_profile.h"

namespace korvan::sim {

// Misbehaviour on request, applied to every reply.
struct Faults {
    bool no_reply = false;   // answer nothing
    int delay_ms = 0;        // wait this long before answering
    int byte_gap_ms = 0;     // > 0: send the reply one byte at a time, this far apart
    QByteArray garbage{};    // sent just before each reply
    bool no_bracket = false; // leave out the closing "]"
    bool flood = false;      // answer with bytes that never end (and never hold "]")
    bool hang_up = false;    // send half the reply, then hang up the line
    // Codes of setting commands ("CI", "CC") that the board ignores, as it ignores a
    // value out of range: {CU} then reports the setting it had.
    std::vector<QByteArray> ignored_settings{};

    bool any() const {
        return no_reply || delay_ms > 0 || byte_gap_ms > 0 || !garbage.isEmpty() || no_bracket ||
               flood || hang_up || !ignored_settings.empty();
    }
};

// One complete command and what the board sends back for it.
struct Exchange {
    QByteArray command; // with its braces
    QByteArray reply;   // what to send; empty when the board answers nothing
    bool understood = true;
    bool answers = false; // a command that answers, even when a fault silences it
};

// A stored line of the taught sequence: instruction number 1..11 and its profile.
// Empty optionals keep the board's setting.
struct SequenceLine {
    int instruction = 0;
    std::optional<qint64> steps, start_rate, max_rate, ramp, dwell;
    std::optional<int> step_mode;
    bool operator==(const SequenceLine&) const = default;
};

class BoardModel {
  public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    static constexpr int kMaxFrame = 256; // longer frames are dropped unread
    static constexpr int kMaxLines = 1000;

    // Without a clock the board uses the machine's monotonic clock.
    explicit BoardModel(Clock clock = {});

    // Takes bytes from the line. Commands need no terminator and may arrive in
    // pieces; bytes outside braces are ignored.
    std::vector<Exchange> feed(QByteArrayView bytes);
    // One command text, braces included (a test's shortcut).
    Exchange command(const QByteArray& text);
    // Bytes held of a command not yet closed (never more than kMaxFrame).
    qsizetype buffered() const { return frame_.size(); }

    void set_faults(const Faults& faults) { faults_ = faults; }
    const Faults& faults() const { return faults_; }

    // The input pins as wired from outside, 1 to 4.
    void set_input(int pin, bool active);
    // Limit switches on IP1 (at or below `low`) and IP2 (at or above `high`),
    // in steps from where the board was powered up.
    void set_limits(std::optional<qint64> low, std::optional<qint64> high);

    // What the board holds now (after the clock's time has run).
    QString state(); // "0", "1", "21", "22", "23" or "30"
    bool demo();
    qint64 location(); // steps from home
    qint64 position(); // steps from where the board was powered up
    qint64 home();     // ... of the home position
    qint64 mark();     // ... of the mark position
    qint64 start_rate();
    qint64 max_rate();
    qint64 ramp();
    int step_mode();
    bool stop_power();
    bool input(int pin); // the level the board sees, 1 to 4
    bool moving();
    bool jogging();
    bool replaying();
    const std::vector<std::optional<SequenceLine>>& sequence() const { return lines_; }

    // Text for people: the state, settings and motion in one line.
    QString summary();

  private:
    struct Move {
        MoveProfile profile{1, 1, 1, -1};
        qint64 origin = 0;
        int dir = 1;
        qint64 t0 = 0;             // ticks
        int watch_pin = 0;         // 0: none
        std::optional<qint64> cap; // steps after which a limit switch stops it
        enum class AtPin { Nothing, SetHome, SetMark } at_pin = AtPin::Nothing;
        bool jog = false;
    };

    qint64 now_ticks() const;
    void advance();
    qint64 move_steps_at(qint64 ticks) const;
    std::optional<qint64> move_end() const;
    void finish_move(qint64 at_ticks, bool by_pin);
    void stop_everything();
    void start_move(qint64 target_steps, int dir, bool endless, int watch_pin, Move::AtPin at_pin,
                    bool jog, qint64 t0);
    bool run_instruction(const QByteArray& code, std::optional<qint64> steps, qint64 t0);
    void start_next_line(qint64 t0);
    bool pin_level(int pin, qint64 pos) const;
    std::optional<qint64> steps_to_pin(int pin, int dir) const;

    Exchange handle(const QByteArray& frame);
    bool handle_state(const QByteArray& arg, Exchange& ex);
    bool handle_instruction(const QByteArray& code, const QByteArray& arg);
    bool handle_line(const QByteArray& arg);
    QByteArray framed(const QByteArray& body) const;

    Clock clock_;
    Faults faults_;

    QByteArray frame_;
    bool in_frame_ = false;
    bool frame_overflow_ = false;

    QString state_ = QStringLiteral("0");
    bool demo_ = false;
    qint64 position_ = 0;
    qint64 home_ = 0;
    qint64 mark_ = 0;
    qint64 start_rate_ = 200;
    qint64 max_rate_ = 600;
    qint64 ramp_ = 5;
    int step_mode_ = 0;
    bool stop_power_ = true;
    std::array<bool, 4> inputs_{};
    std::optional<qint64> low_limit_, high_limit_;

    std::optional<Move> move_;
    std::vector<std::optional<SequenceLine>> lines_;
    // The replay: lines still to run, and when the next one starts (after a dwell).
    std::vector<SequenceLine> replay_;
    std::size_t replay_next_ = 0;
    std::optional<qint64> replay_at_;
    qint64 replay_dwell_ = 0;
};

} // namespace korvan::sim

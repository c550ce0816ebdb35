#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace korvan {

// The board's command texts: "{" + two-letter code + argument + "}", nothing added.
// Arguments go in exactly as typed; the board decides what it makes of them.
namespace cmd {

// Board states selected with "{CS" + state + "}".
inline constexpr const char* kPcControl = "0";
inline constexpr const char* kPulse = "1";
inline constexpr const char* kPot270 = "21";
inline constexpr const char* kPot720 = "22";
inline constexpr const char* kVoltage = "23";
inline constexpr const char* kTeach = "30";
inline constexpr const char* kJogStop = "31";
inline constexpr const char* kJogCw = "32";
inline constexpr const char* kJogCcw = "33";

QString state(const QString& state);        // {CS0}
QString demo(bool on);                      // {CD1} / {CD0}
QString stop_power(bool on);                // {CP1} / {CP0}
QString start_rate(const QString& rate);    // {CI200}
QString max_rate(const QString& rate);      // {CA600}
QString ramp_factor(const QString& factor); // {CB5}
QString step_mode(const QString& digit);    // {CC0}
inline QString current_settings() {
    return QStringLiteral("{CU}");
}
inline QString pin_status() {
    return QStringLiteral("{CV}");
}
inline QString play_sequence() {
    return QStringLiteral("{CG2}");
}

// The commands the board answers, the one list: a transaction waits for a reply to a
// text that is `text` exactly, or begins with it where `prefix` says so; every other
// command gets none.
struct Answered {
    const char* text;
    bool prefix;
    const char* reply; // what comes back, for the help and the simulated board
};
inline constexpr std::array<Answered, 4> kAnswered{{
    {"{CU}", false, "its settings: [location,start,final,acceleration,step mode,rest state]"},
    {"{CV}", false, "its input pins: [1,0,0,1]"},
    {"{CS31", true, "the position the jog reached: [1234]"},
    {"{CG", true, "whatever the replayed sequence sends"},
}};
bool answers(const QString& text);

// Whether raw text holds a jog's start as the board reads it: a frame {CS32} or {CS33},
// framed as the board frames (text before a "{" ignored, a "{" inside a frame starting
// afresh), its letters in either case and spaces aside. Such a text is the jog's to send.
bool starts_jog(const QString& text);

} // namespace cmd

// Step modes: the item a list shows, the digit the board takes, the name the board's
// settings report uses.
struct StepMode {
    const char* item;
    const char* digit;
    const char* status_name;
};
inline constexpr std::array<StepMode, 3> kStepModes{{
    {"Full 2-Phase", "0", "Full"},
    {"Full 1-Phase", "1", "Wave"},
    {"Half Step", "2", "Half"},
}};
QStringList step_mode_items();
// The digit of a list text; empty when the text is none of the items (exact match).
QString step_mode_digit(const QString& list_text);

// Motion instructions, in the order the instruction lists show them.
struct Instruction {
    const char* code;
    const char* item;
    bool shows_steps;   // the step count stays visible when it is picked
    bool sends_steps;   // "Execute Instruction only" sends the step count
    const char* number; // what a stored sequence line calls it (not the list order)
};
inline constexpr std::array<Instruction, 11> kInstructions{{
    {"IE", "IE - Go To Relative Position", true, true, "2"},
    {"ID", "ID - Go To Absolute Position", true, true, "1"},
    {"PF", "PF - Go To Absolute Position With Inputs 1 & 2 as Stops", true, true, "3"},
    {"PG", "PG - Go To Relative Position With Inputs 1 & 2 as Stops", true, true, "4"},
    {"PH", "PH - Go Clockwise Until Input 2", false, false, "5"},
    {"PJ", "PJ - Go Anti Clockwise Until Input 1 & Zero Position", false, false, "6"},
    {"PK", "PK - Go Clockwise Until Input 2 & Mark Position", false, false, "7"},
    {"IM", "IM - Go To Mark Position", false, false, "8"},
    {"IN", "IN - Go To Home Position", false, false, "9"},
    {"CQ", "CQ - Set Home Position", true, false, "10"},
    {"CR", "CR - Set Mark Position", true, false, "11"},
}};
QStringList instruction_items();
// The eleven codes, as messages list them: "IE ID PF ... CR".
QString instruction_codes_text();
// The code of an instruction list text: its first two characters.
QString instruction_code(const QString& list_text);
// Whether the step count is shown for a list text (any text typed by hand shows it).
bool instruction_shows_steps(const QString& list_text);
// Whether "Execute Instruction only" sends the step count for a list text (only the
// four codes that take one; nothing typed by hand).
bool instruction_sends_steps(const QString& list_text);
// "1" to "11" for the eleven codes (exact, case-sensitive), empty for anything else.
QString instruction_number(const QString& code);

// Text typed or loaded into a field goes into a command as it is, so a few characters
// can never mean there what the user meant: a brace ends the command and begins another
// (a jog nothing stops), a comma moves every later field, and a control character (a
// line break too) or one beyond ASCII is not text the board reads. What the first of
// them in `text` is ("a comma"); empty when the field can go into a command. Empty and
// non-numeric fields can: the board decides what it makes of those.
QString field_fault(const QString& text);

// A field on its way into a command: its name as the user knows it, and its text.
struct CommandField {
    QString name;
    QString text;
};

// The refusal of the first of `fields` that cannot go into a command, naming `where`
// (the window or file, and the line): "PC Control window, Steps: ...". Empty when
// every field can.
QString refused_field(const QString& where, const std::vector<CommandField>& fields);

// "{" + code + "}", or with the step count (leading and trailing spaces removed) for
// the four codes that take one.
QString single_instruction(const QString& list_text, const QString& steps);
// "{" + code + steps,start,max,ramp,digit + "}", every field as typed.
QString all_settings_instruction(const QString& list_text, const QString& steps,
                                 const QString& start_rate, const QString& max_rate,
                                 const QString& ramp, const QString& step_mode_text);

} // namespace korvan

#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace korvan {

// The five settings a board keeps and reports in its "{CU}" reply, and a file that
// carries them from one board to another (see docs/board-settings.md for the format).
enum class Setting { StartRate, FinalRate, Acceleration, StepMode, RestState };
inline constexpr int kSettingCount = 5;

struct SettingInfo {
    Setting setting;
    const char* key;     // its key in a file, and in JSON
    const char* name;    // as a sentence names it
    const char* caption; // as Current Status shows it
};
// In the order they are applied: the rates and the ramp before the step mode, the rest
// state last, as the PC Control window lists them.
inline constexpr std::array<SettingInfo, kSettingCount> kSettings{{
    {Setting::StartRate, "start_rate", "start rate", "Start Step Rate (Steps/Second)"},
    {Setting::FinalRate, "final_rate", "final rate", "Final Step Rate (Steps/Second)"},
    {Setting::Acceleration, "acceleration", "acceleration factor", "Acceleration Factor"},
    {Setting::StepMode, "step_mode", "step mode", "Step Mode (Full, Half, Wave)"},
    {Setting::RestState, "rest_state", "rest state", "Motor Rest State"},
}};
constexpr const SettingInfo& setting_info(Setting s) {
    return kSettings[std::size_t(s)];
}

// What the board takes: it ignores a rate or ramp factor outside these.
inline constexpr qint64 kMinStepRate = 1;
inline constexpr qint64 kMaxStepRate = 32767;
inline constexpr qint64 kMaxRampFactor = 32767;

// The five values in the board's own form: the digits of a number, the step-mode digit,
// "0" or "1" for the rest state's power.
using SettingValues = std::array<QString, kSettingCount>;

// The settings a "{CU}" reply holds (checked_status_reply's reading); nothing when it is
// not one.
std::optional<SettingValues> settings_of_reply(const QString& rx_data);

// A value as a file and a person read it: "200", "Half Step", "on"; a step-mode digit
// the program does not know as "unknown (7)".
QString setting_text(Setting s, const QString& value);
// The value a file's text stands for, in the board's form; empty with `why` set when the
// text is not one. Values follow the field rules of the windows (link/commands.h).
QString setting_value(Setting s, const QString& text, QString* why);
// The command that sets it: {CI200}, {CA600}, {CB5}, {CC2}, {CP1}.
QString setting_command(Setting s, const QString& value);

// A board settings file.
inline const QString kBoardSettingsSuffix = QStringLiteral("kboard");
inline const QString kBoardSettingsMagic = QStringLiteral("KORVAN BOARD SETTINGS");
inline constexpr int kBoardSettingsVersion = 1;
inline constexpr qint64 kMaxBoardSettingsBytes = 64 * 1024;

struct BoardSettingsFile {
    SettingValues values;
    // A sequence file to upload with the settings, as written (relative to the file's
    // folder unless absolute); empty for none.
    QString sequence;
};

// Why a board's values cannot be written as a file that reads back the same (a step-mode
// digit the program does not know, a rate the board should never hold); empty when they can.
QString unsaveable_settings(const SettingValues& values);

QByteArray board_settings_bytes(const BoardSettingsFile& file);
// Reads a file's text whole: an unknown key, a key given twice, a missing setting or a
// bad value refuses all of it, with `source`, the line and the reason in `error`.
bool parse_board_settings(const QByteArray& bytes, const QString& source, BoardSettingsFile* file,
                          QString* error);
bool read_board_settings_file(const QString& path, BoardSettingsFile* file, QString* error);
// Writes atomically. Without `replace` a file already there is kept and the write
// refused, saying so.
bool write_board_settings_file(const QString& path, const BoardSettingsFile& file, bool replace,
                               QString* error);
// The sequence a file about to be replaced names, to be kept: the board cannot give its
// sequence back. Found from the file's "sequence =" line even where the file cannot be
// read as a whole (a newer version, an unknown key, a bad value). Empty with no file or
// no such line; false with the reason when the file is there but its line cannot be
// told (unreadable, not a file, named twice).
bool sequence_to_keep(const QString& path, QString* sequence, QString* error);
// The sequence's path as a program opens it: relative to the folder of `settings_path`.
QString sequence_path_of(const QString& settings_path, const BoardSettingsFile& file);
// The file name a save dialog offers: `path` with the suffix added when it has none.
QString with_board_settings_suffix(const QString& path);

// One setting of a file beside the board's.
struct SettingCompared {
    Setting setting;
    QString file;  // board form
    QString board; // board form
    bool differs() const { return file != board; }
};
std::vector<SettingCompared> compare_settings(const SettingValues& file,
                                              const SettingValues& board);

// The commands that make a board holding `board` hold `file`: one for each setting that
// differs, in the order of kSettings.
struct PlannedCommand {
    Setting setting;
    QString command;
};
std::vector<PlannedCommand> apply_plan(const SettingValues& file, const SettingValues& board);

// What became of each setting once the plan went out (or part of it) and the board was
// asked again.
enum class Outcome {
    Applied,      // sent, and read back as the file has it
    AlreadyEqual, // nothing to send
    NotTaken,     // the board read back another value
    NotSent,      // the plan stopped before it
    NotReadBack,  // sent, but the board's settings could not be read again
};
struct SettingOutcome {
    Setting setting;
    Outcome outcome;
    QString file, before;
    std::optional<QString> after; // what the board read back
};
// `sent`: how many commands of `plan` left; `after`: the read-back, nothing when it failed.
std::vector<SettingOutcome> apply_outcomes(const SettingValues& file, const SettingValues& before,
                                           const std::vector<PlannedCommand>& plan,
                                           std::size_t sent,
                                           const std::optional<SettingValues>& after);
// "applied", "already equal", "not taken", "not sent", "not read back".
QString outcome_text(Outcome o);
// The word a JSON answer gives: "applied", "equal", "not_taken", "not_sent", "not_read_back".
QString outcome_word(Outcome o);

} // namespace korvan

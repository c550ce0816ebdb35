#pragma once

#include "link/commands.h"

#include <QString>
#include <vector>

namespace korvan {

// One taught instruction line, every field the text that was in the window when it was
// stored (nothing converted, trimmed or checked).
struct SequenceLine {
    QString code; // the instruction box's first two characters
    QString steps;
    QString start_rate;
    QString max_rate;
    QString ramp;
    QString mode; // the step-mode position "0", "1", "2", or "-1" when no item is chosen
    QString dwell;
};

// The lines the board's line numbers can address (they are 16-bit, counted from 1).
inline constexpr int kMaxSequenceLines = 32767;

// The pause after each line sent to the board, before the next one may follow.
inline constexpr int kUploadPauseMs = 500;

inline const QString kSequenceFullMessage =
    QStringLiteral("The sequence already holds %1 lines, the most the Korvan can number. "
                   "The line was not stored.")
        .arg(kMaxSequenceLines);

// The taught sequence. It lives for the whole run, outside the Teach window, so that
// closing the window keeps it. Lines are numbered from 1.
class SequenceTable {
  public:
    // Never stored into; after a clear; holding lines.
    enum class State { NoStorage, Empty, Lines };

    State state() const;
    int count() const { return int(lines_.size()); }
    bool full() const { return count() >= kMaxSequenceLines; }

    // Appends a line and returns its number; 0 when the table is full (nothing stored).
    int store(const SequenceLine& line);
    void clear();
    // Line `number`, 1 to count().
    const SequenceLine& line(int number) const { return lines_[std::size_t(number - 1)]; }
    const std::vector<SequenceLine>& lines() const { return lines_; }

    // Puts `lines` in place of every line at once (a sequence opened from a file); more
    // than the limit are refused and leave the table as it was.
    bool replace(std::vector<SequenceLine> lines);

    // Whether lines were stored since the table was last opened or saved and are still
    // there: what closing or opening another file would lose.
    bool unsaved() const { return stored_since_saved_ && !lines_.empty(); }
    void mark_saved() { stored_since_saved_ = false; }
    // Lines that were never saved came in some other way (kept when the program was
    // ended): closing or opening another file asks about them.
    void mark_unsaved() { stored_since_saved_ = true; }

  private:
    bool stored_since_saved_ = false;
    bool has_storage_ = false;
    std::vector<SequenceLine> lines_;
};

// The step-mode position of the mode box's text: the index of the item it equals
// exactly, or "-1" for text typed by hand.
QString step_mode_position(const QString& mode_text);

// The line as the list shows it: the code, then steps in 9 columns and start rate, max
// rate, ramp, dwell in 6 and the step mode in 8, right-aligned; a longer value keeps
// only its last characters.
QString sequence_list_line(const SequenceLine& line);

// The fields of `line` that go into its command as they stand, in its order (Steps
// first), named as the Teach window names them (the code goes in as its instruction
// number).
std::vector<CommandField> sequence_line_fields(const SequenceLine& line);

// "{CE" line,count,instruction number,steps,start,max,ramp,dwell,mode "}": the command
// that stores line `number` of `count` in the board. Fields go in as typed.
QString sequence_line_command(int number, int count, const SequenceLine& line);

} // namespace korvan

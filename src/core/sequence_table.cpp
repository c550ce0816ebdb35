/*
 * Holds the taught lines in a vector with two flags: whether anything was ever stored or loaded,
 * which separates NoStorage from Empty, and whether lines were stored since the last open or save.
 * The free functions turn one line into its list text, its named fields for the Teach window, and
 * its "{CE...}" command for the board.
 */
#include "core/sequence_table.h"

#include "link/commands.h"

#include <QStringList>

namespace korvan {

SequenceTable::State SequenceTable::state() const {
    if (!has_storage_)
        return State::NoStorage;
    return lines_.empty() ? State::Empty : State::Lines;
}

int SequenceTable::store(const SequenceLine& line) {
    if (full())
        return 0;
    has_storage_ = true;
    // Returns the count after the push: the first stored line gets number 1.
    lines_.push_back(line);
    stored_since_saved_ = true;
    return count();
}

bool SequenceTable::replace(std::vector<SequenceLine> lines) {
    if (lines.size() > std::size_t(kMaxSequenceLines))
        return false;
    has_storage_ = true;
    lines_ = std::move(lines);
    // Lines that come in whole this way count as saved, so the flag is cleared.
    stored_since_saved_ = false;
    return true;
}

void SequenceTable::clear() {
    // A cleared table has storage: it is empty, not new.
    has_storage_ = true;
    lines_.clear();
    // Also frees the vector's memory, which can hold up to kMaxSequenceLines lines; unsaved()
    // already reads false on an empty table.
    lines_.shrink_to_fit();
}

QString step_mode_position(const QString& mode_text) {
    for (std::size_t i = 0; i < kStepModes.size(); ++i)
        if (mode_text == QLatin1String(kStepModes[i].item))
            return QString::number(i);
    return QStringLiteral("-1");
}

namespace {
QString column(const QString& value, int width) {
    // Example at width 6: "120" becomes "   120", and "1234567" keeps its last six characters,
    // "234567".
    return value.size() > width ? value.right(width) : value.rightJustified(width, u' ');
}
} // namespace

QString sequence_list_line(const SequenceLine& line) {
    return line.code + column(line.steps, 9) + column(line.start_rate, 6) +
           column(line.max_rate, 6) + column(line.ramp, 6) + column(line.dwell, 6) +
           column(line.mode, 8);
}

std::vector<CommandField> sequence_line_fields(const SequenceLine& line) {
    return {{QStringLiteral("Steps"), line.steps},
            {QStringLiteral("Start Rate"), line.start_rate},
            {QStringLiteral("Max Rate"), line.max_rate},
            {QStringLiteral("Ramp Factor"), line.ramp},
            {QStringLiteral("Dwell"), line.dwell},
            {QStringLiteral("Mode"), line.mode}};
}

QString sequence_line_command(int number, int count, const SequenceLine& line) {
    const QStringList fields{QString::number(number),
                             QString::number(count),
                             instruction_number(line.code),
                             line.steps,
                             line.start_rate,
                             line.max_rate,
                             line.ramp,
                             line.dwell,
                             line.mode};
    return QStringLiteral("{CE") + fields.join(u',') + u'}';
}

} // namespace korvan

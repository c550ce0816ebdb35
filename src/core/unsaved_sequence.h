#pragma once

#include "core/sequence_table.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace korvan {

// A table the program could not ask about before it was ended (a signal, a logout) is
// kept in the state folder until the next start offers it back. Each ending keeps its
// own file, so two copies of the program ended together both keep theirs. The file is
// an ordinary sequence file, so it also opens by hand.

// Writes `lines` to a new file in the state folder (where that cannot be written, the
// configuration folder, then the home folder as korvan-unsaved-*.kseq), noting `from`, the file the
// table was opened from or saved to (empty for none). The path written, or empty with `error`
// saying why.
QString keep_unsaved_sequence(const std::vector<SequenceLine>& lines, const QString& from,
                              QString* error);

// The kept files, wherever each was kept, oldest first.
QStringList unsaved_sequences();

struct UnsavedSequence {
    std::vector<SequenceLine> lines;
    QString from;      // the file the table was opened from or saved to, or empty
    QDateTime kept_at; // when the program was ended
};
// Reads a kept file; false with `error` naming it and the fault.
bool read_unsaved_sequence(const QString& path, UnsavedSequence* kept, QString* error);

} // namespace korvan

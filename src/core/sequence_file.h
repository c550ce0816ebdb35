#pragma once

#include "core/sequence_table.h"

#include <QString>
#include <vector>

namespace korvan {

// A taught sequence on disk: UTF-8 text, one sequence line per line, every field
// exactly as the table holds it. See docs/sequence-files.md for the format.
inline const QString kSequenceFileSuffix = QStringLiteral("kseq");
// The first line names the format and its version.
inline const QString kSequenceFileMagic = QStringLiteral("KORVAN SEQUENCE");
inline constexpr int kSequenceFileVersion = 1;
// No real sequence comes near this: 32,767 lines of 2 KB each.
inline constexpr qint64 kMaxSequenceFileBytes = 64LL * 1024 * 1024;

// Reads a whole sequence file. On any fault returns false with `error` naming the file
// and the line and what is wrong, and leaves `lines` untouched (nothing half loaded).
// `digest`, when given, gets the digest of the bytes read (see sequence_file_changed).
bool read_sequence_file(const QString& path, std::vector<SequenceLine>* lines, QString* error,
                        QByteArray* digest = nullptr);

// Writes atomically; false with a message on failure (the old file then stays whole).
// `digest`, when given, gets the digest of the bytes written.
bool write_sequence_file(const QString& path, const std::vector<SequenceLine>& lines,
                         QString* error, QByteArray* digest = nullptr);

// Whether the file at `path` is no longer the one whose bytes had `digest` (another
// program, or another copy of this one, saved over it). A file that is gone, or that
// cannot be read, has nothing of anyone's to lose by a save: false.
bool sequence_file_changed(const QString& path, const QByteArray& digest);

// The file's text, and the reading of a text (what the two functions above do
// between the disk and the table). `source` names the file in messages.
QByteArray sequence_file_bytes(const std::vector<SequenceLine>& lines);
bool parse_sequence_file(const QByteArray& bytes, const QString& source,
                         std::vector<SequenceLine>* lines, QString* error);

// The file name the save dialog offers: `path` with the suffix added when it has none.
QString with_sequence_suffix(const QString& path);

} // namespace korvan

#pragma once

#include <QString>
#include <QStringList>

namespace korvan {

// Where sequence files were last opened or saved, kept in the settings file in a
// section of its own: "folder" and the recent files "1" (the newest) to "6".
inline const QString kSequenceFilesSection = QStringLiteral("Sequence Files");
inline constexpr int kMaxRecentSequenceFiles = 6;

QString last_sequence_folder();
QStringList recent_sequence_files();

// `recent` with `path` moved (or added) to the front, at most kMaxRecentSequenceFiles.
QStringList with_recent_file(QStringList recent, const QString& path);

// Puts `path` first in the list and its folder as the last folder; the rest of the
// settings file stays as it was.
bool remember_sequence_file(const QString& path, QString* error = nullptr);
bool forget_recent_sequence_file(const QString& path, QString* error = nullptr);

} // namespace korvan

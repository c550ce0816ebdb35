/*
 * Keeps the last sequence folder and up to kMaxRecentSequenceFiles recent paths in the settings
 * file's Sequence Files section. Reads parse the IniText from read_ini_file with folder_in and
 * recent_in. Writes go through edit_settings_file with a lambda that edits that section's keys in
 * place. remember_sequence_file builds the new list with with_recent_file and writes only when the
 * list or the folder would differ.
 */
#include "core/recent_files.h"

#include "core/ini.h"
#include "core/settings_file.h"

#include <QFile>
#include <QFileInfo>

namespace korvan {

namespace {

const QString kFolderKey = QStringLiteral("folder");

// Keys count from 1: slot 0 is key "1" and slot 5 is key "6".
QString recent_key(int i) {
    return QString::number(i + 1);
}

// An INI value is one line, and blanks around it are not kept.
bool storable(const QString& path) {
    const QString value = path_to_ini(path);
    return !value.isEmpty() && !value.contains(u'\n') && !value.contains(u'\r') &&
           value.trimmed() == value;
}

// Every one of the kMaxRecentSequenceFiles keys is either set or removed, so a shorter list leaves
// no stale entries; an empty folder leaves the stored folder key as it was.
bool write_recent(const QStringList& recent, const QString& folder, QString* error) {
    return edit_settings_file(
        [&](IniText& ini) {
            if (!folder.isEmpty())
                ini.set_value(kSequenceFilesSection, kFolderKey, path_to_ini(folder));
            for (int i = 0; i < kMaxRecentSequenceFiles; ++i) {
                if (i < recent.size())
                    ini.set_value(kSequenceFilesSection, recent_key(i), path_to_ini(recent[i]));
                else
                    ini.remove_key(kSequenceFilesSection, recent_key(i));
            }
            return true;
        },
        error);
}

QString folder_in(const IniText& ini) {
    return path_from_ini(ini.value(kSequenceFilesSection, kFolderKey));
}

// Empty and repeated paths are skipped, so a gap at "2" or one path under both "1" and "3" still
// gives a compact list without duplicates.
QStringList recent_in(const IniText& ini) {
    QStringList recent;
    for (int i = 0; i < kMaxRecentSequenceFiles; ++i) {
        const QString path = path_from_ini(ini.value(kSequenceFilesSection, recent_key(i)));
        if (!path.isEmpty() && !recent.contains(path))
            recent << path;
    }
    return recent;
}

} // namespace

QString last_sequence_folder() {
    return folder_in(read_ini_file(settings_path()));
}

QStringList recent_sequence_files() {
    return recent_in(read_ini_file(settings_path()));
}

// Example: ["a","b","c"] with "b" gives ["b","a","c"]; a new path on a full list of six drops the
// last one.
QStringList with_recent_file(QStringList recent, const QString& path) {
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kMaxRecentSequenceFiles)
        recent.removeLast();
    return recent;
}

bool remember_sequence_file(const QString& path, QString* error) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!storable(absolute))
        return true; // used this run, not worth a broken settings line
    const QString folder = QFileInfo(absolute).absolutePath();
    const IniText ini = read_ini_file(settings_path());
    const QStringList before = recent_in(ini);
    const QStringList recent = with_recent_file(before, absolute);
    if (recent == before && folder == folder_in(ini))
        return true; // nothing to write: the file stays untouched
    // A folder that cannot be stored as one INI line goes in as empty, which keeps the old folder
    // key while the list is still written.
    return write_recent(recent, storable(folder) ? folder : QString(), error);
}

bool forget_recent_sequence_file(const QString& path, QString* error) {
    QStringList recent = recent_sequence_files();
    // A path not in the list returns true without touching the file.
    if (!recent.removeAll(path))
        return true;
    return write_recent(recent, QString(), error);
}

} // namespace korvan

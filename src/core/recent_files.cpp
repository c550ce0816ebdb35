#include "core/recent_files.h"

#include "core/ini.h"
#include "core/settings_file.h"

#include <QFile>
#include <QFileInfo>

namespace korvan {

namespace {

const QString kFolderKey = QStringLiteral("folder");

QString recent_key(int i) { return QString::number(i + 1); }

// The settings file is Latin-1 text; a path keeps its bytes (UTF-8 on a usual system)
// as they are on disk, so that any file name comes back whole.
QString stored(const QString& path) { return QString::fromLatin1(QFile::encodeName(path)); }
QString from_stored(const QString& value) { return QFile::decodeName(value.toLatin1()); }

// An INI value is one line, and blanks around it are not kept.
bool storable(const QString& path) {
    const QString value = stored(path);
    return !value.isEmpty() && !value.contains(u'\n') && !value.contains(u'\r') &&
           value.trimmed() == value;
}

bool write_recent(const QStringList& recent, const QString& folder, QString* error) {
    return edit_settings_file(
        [&](IniText& ini) {
            if (!folder.isEmpty())
                ini.set_value(kSequenceFilesSection, kFolderKey, stored(folder));
            for (int i = 0; i < kMaxRecentSequenceFiles; ++i) {
                if (i < recent.size())
                    ini.set_value(kSequenceFilesSection, recent_key(i), stored(recent[i]));
                else
                    ini.remove_key(kSequenceFilesSection, recent_key(i));
            }
            return true;
        },
        error);
}

} // namespace

QString last_sequence_folder() {
    return from_stored(read_ini_file(settings_path()).value(kSequenceFilesSection, kFolderKey));
}

QStringList recent_sequence_files() {
    const IniText ini = read_ini_file(settings_path());
    QStringList recent;
    for (int i = 0; i < kMaxRecentSequenceFiles; ++i) {
        const QString path = from_stored(ini.value(kSequenceFilesSection, recent_key(i)));
        if (!path.isEmpty() && !recent.contains(path))
            recent << path;
    }
    return recent;
}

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
    const QStringList recent = with_recent_file(recent_sequence_files(), absolute);
    if (recent == recent_sequence_files() && folder == last_sequence_folder())
        return true; // nothing to write: the file stays untouched
    return write_recent(recent, storable(folder) ? folder : QString(), error);
}

bool forget_recent_sequence_file(const QString& path, QString* error) {
    QStringList recent = recent_sequence_files();
    if (!recent.removeAll(path))
        return true;
    return write_recent(recent, QString(), error);
}

} // namespace korvan

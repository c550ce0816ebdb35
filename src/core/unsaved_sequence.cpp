#include "core/unsaved_sequence.h"

#include "core/ini.h"
#include "core/sequence_file.h"
#include "core/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace korvan {

namespace {

const QString kPrefix = QStringLiteral("unsaved-");
// Where the table came from, as a file URL: one line of ASCII whatever the name holds.
const QByteArray kFromComment = QByteArrayLiteral("# unsaved, from ");

} // namespace

QString keep_unsaved_sequence(const std::vector<SequenceLine>& lines, const QString& from,
                              QString* error) {
    const QString dir = state_dir();
    if (dir.isEmpty()) {
        if (error)
            *error = QStringLiteral("neither XDG_STATE_HOME nor HOME is set");
        return {};
    }
    QByteArray bytes = sequence_file_bytes(lines);
    if (!from.isEmpty()) {
        const qsizetype header_end = bytes.indexOf('\n') + 1;
        bytes.insert(header_end, kFromComment + QUrl::fromLocalFile(from).toEncoded() + '\n');
    }
    // Sorts by the time it was kept; the process number keeps two endings apart.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString path;
    for (int n = 0;; ++n) {
        path = QStringLiteral("%1/%2%3-%4%5.%6")
                   .arg(dir, kPrefix, stamp)
                   .arg(::getpid())
                   .arg(n ? QStringLiteral("-%1").arg(n) : QString(), kSequenceFileSuffix);
        if (!QFileInfo::exists(path))
            break;
    }
    QString why;
    if (!write_file_atomically(path, bytes, &why, kNoReplaceLimit)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return {};
    }
    return path;
}

QStringList unsaved_sequences() {
    const QString dir = state_dir();
    if (dir.isEmpty())
        return {};
    QStringList out;
    const QStringList names =
        QDir(dir).entryList({kPrefix + QStringLiteral("*.") + kSequenceFileSuffix},
                            QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names)
        out << dir + u'/' + name;
    return out;
}

bool read_unsaved_sequence(const QString& path, UnsavedSequence* kept, QString* error) {
    std::vector<SequenceLine> lines;
    if (!read_sequence_file(path, &lines, error))
        return false;
    // The note of where it came from, if any, is the comment under the first line.
    QString from;
    const FileRead file = read_config_file(path, kMaxSequenceFileBytes);
    const qsizetype start = file.bytes.indexOf('\n') + 1;
    if (start > 0 && file.bytes.mid(start).startsWith(kFromComment)) {
        const qsizetype end = file.bytes.indexOf('\n', start);
        const QByteArray url = file.bytes.mid(start + kFromComment.size(),
                                              end < 0 ? -1 : end - start - kFromComment.size());
        from = QUrl::fromEncoded(url.trimmed()).toLocalFile();
    }
    kept->lines = std::move(lines);
    kept->from = from;
    kept->kept_at = QFileInfo(path).lastModified();
    return true;
}

} // namespace korvan

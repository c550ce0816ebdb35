#include "core/unsaved_sequence.h"

#include "core/ini.h"
#include "core/sequence_file.h"
#include "core/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include <unistd.h>

namespace korvan {

namespace {

const QString kPrefix = QStringLiteral("unsaved-");
// Where the table came from, as a file URL: one line of ASCII whatever the name holds.
const QByteArray kFromComment = QByteArrayLiteral("# unsaved, from ");

} // namespace

namespace {

// Where kept tables go, in the order tried: the state folder, then the configuration
// folder, then (a visible name in) the home folder; a folder that cannot be written is
// no reason to lose the lines.
struct KeepPlace {
    QString dir;
    QString prefix;
};
std::vector<KeepPlace> keep_places() {
    std::vector<KeepPlace> places;
    if (const QString d = state_dir(); !d.isEmpty())
        places.push_back({d, kPrefix});
    if (const QString d = config_dir(); !d.isEmpty())
        places.push_back({d, kPrefix});
    if (const QString home = qEnvironmentVariable("HOME"); !home.isEmpty())
        places.push_back({home, QStringLiteral("korvan-") + kPrefix});
    return places;
}

} // namespace

QString keep_unsaved_sequence(const std::vector<SequenceLine>& lines, const QString& from,
                              QString* error) {
    QByteArray bytes = sequence_file_bytes(lines);
    if (!from.isEmpty()) {
        const qsizetype header_end = bytes.indexOf('\n') + 1;
        bytes.insert(header_end, kFromComment + QUrl::fromLocalFile(from).toEncoded() + '\n');
    }
    // Sorts by the time it was kept; the process number keeps two endings apart.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QStringList failures;
    for (const KeepPlace& place : keep_places()) {
        QString path;
        for (int n = 0;; ++n) {
            path = QStringLiteral("%1/%2%3-%4%5.%6")
                       .arg(place.dir, place.prefix, stamp)
                       .arg(::getpid())
                       .arg(n ? QStringLiteral("-%1").arg(n) : QString(), kSequenceFileSuffix);
            if (!QFileInfo::exists(path))
                break;
        }
        QString why;
        if (write_file_atomically(path, bytes, &why, kNoReplaceLimit))
            return path;
        failures << QStringLiteral("%1: %2").arg(path, why);
    }
    if (error)
        *error = failures.isEmpty() ? QStringLiteral("neither XDG_STATE_HOME nor HOME is set")
                                    : failures.join(QStringLiteral("; "));
    return {};
}

QStringList unsaved_sequences() {
    QStringList out;
    for (const KeepPlace& place : keep_places()) {
        // Matched by hand: a name filter would start the regular expression engine (half
        // a megabyte) on every start-up.
        const QString suffix = u'.' + kSequenceFileSuffix;
        const QStringList names = QDir(place.dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString& name : names)
            if (name.size() >= place.prefix.size() + suffix.size() &&
                name.startsWith(place.prefix, Qt::CaseInsensitive) &&
                name.endsWith(suffix, Qt::CaseInsensitive))
                out << place.dir + u'/' + name;
    }
    // Oldest first wherever each was kept: the names hold the time, the process and a
    // count for a second one of the same moment ("...-4711.kseq" before "...-4711-1.kseq").
    const auto order = [](const QString& p) {
        const QString name = QFileInfo(p).completeBaseName();
        const QStringList parts = name.mid(name.indexOf(kPrefix) + kPrefix.size()).split(u'-');
        return std::pair(parts.mid(0, 3).join(u'-'), parts.size() > 3 ? parts[3].toInt() : 0);
    };
    std::stable_sort(out.begin(), out.end(),
                     [&order](const QString& a, const QString& b) { return order(a) < order(b); });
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

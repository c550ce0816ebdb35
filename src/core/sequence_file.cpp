/*
 * Converts a taught sequence between SequenceLine records and a versioned UTF-8 text file, and
 * moves that text to and from disk. Writing puts the magic and version first, then a column
 * comment, then one line per record with the seven fields escaped and joined by "|". Reading hands
 * each line to read_versioned_lines, whose callback uses split_line to undo the escapes. kFields
 * fixes the field order both ways, so reordering it changes the file format. A SHA-256 digest of
 * the bytes read or written lets sequence_file_changed tell whether the file was saved over since.
 */
#include "core/sequence_file.h"

#include "core/ini.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace korvan {

namespace {

// Must match the length of kFields and the columns of kColumnsComment; split_line refuses any
// other field count.
constexpr int kFieldCount = 7;
constexpr char16_t kSeparator = u'|';

// Field order in a file line: code and mode first, as a person scans a sequence.
QString SequenceLine::*const kFields[kFieldCount] = {
    &SequenceLine::code,     &SequenceLine::mode, &SequenceLine::steps, &SequenceLine::start_rate,
    &SequenceLine::max_rate, &SequenceLine::ramp, &SequenceLine::dwell,
};

const QString kColumnsComment = QStringLiteral("# code|mode|steps|start rate|max rate|ramp|dwell");

// Lowercase hex padded on the left: hex(0x1b, 2) gives "1b" and hex(0xd800, 4) gives "d800".
QString hex(uint value, int digits) {
    return QString::number(value, 16).rightJustified(digits, u'0');
}

// Escapes what would break the line apart or be invisible: the separator, the
// backslash, line breaks and other control characters, and a lone surrogate (which
// UTF-8 cannot carry). A "#" that would start the line would make it a comment.
QString escape(const QString& field, bool starts_line) {
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        // Only the first character of the code field is checked for "#", since only that one can
        // start the line; split_line accepts "\#" anywhere.
        if (c == u'\\' || c == kSeparator || (c == u'#' && starts_line && i == 0)) {
            out += u'\\';
            out += QChar(c);
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c < 0x20 || c == 0x7f) {
            // Other C0 controls and DEL become two-digit "\x" escapes, e.g. 0x07 gives "\x07",
            // which split_line turns back into the same character.
            out += QStringLiteral("\\x") + hex(c, 2);
        } else if (QChar::isHighSurrogate(c) && i + 1 < field.size() &&
                   field[i + 1].isLowSurrogate()) {
            // A valid pair is copied as it stands, and i moves past its low half.
            out += QChar(c);
            out += field[++i];
        } else if (QChar::isSurrogate(c)) {
            out += QStringLiteral("\\u") + hex(c, 4);
        } else {
            out += QChar(c);
        }
    }
    return out;
}

struct LineFault {
    QString what;
};

// Splits one file line into its fields, undoing the escapes.
std::optional<LineFault> split_line(const QString& text, QStringList* fields) {
    // Fields are appended to *fields as they are found; on a fault the list holds a partial line,
    // which the caller drops.
    QString field;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Only a bare separator ends a field; an escaped one reaches the switch below and stays as
        // text. Seven fields therefore means exactly six bare separators.
        if (c == kSeparator) {
            fields->append(field);
            field.clear();
            continue;
        }
        if (c != u'\\') {
            field += c;
            continue;
        }
        // A backslash as the last character has nothing after it to escape.
        if (++i >= text.size())
            return LineFault{QStringLiteral("the line ends in the middle of an escape (\"\\\")")};
        const QChar e = text[i];
        auto hex_escape = [&](int digits) -> std::optional<LineFault> {
            // Takes exactly `digits` characters after the letter; fewer (the line ends) or any
            // non-hex one is a fault. Example: "\x41" adds "A" and moves i past "41".
            const QString h = text.mid(i + 1, digits);
            bool ok = h.size() == digits;
            for (QChar d : h)
                ok = ok &&
                     ((d >= u'0' && d <= u'9') || (d.toLower() >= u'a' && d.toLower() <= u'f'));
            if (!ok)
                return LineFault{
                    QStringLiteral("\"\\%1\" needs %2 hexadecimal digits").arg(e).arg(digits)};
            field += QChar(char16_t(h.toUInt(nullptr, 16)));
            i += digits;
            return std::nullopt;
        };
        switch (e.unicode()) {
        case u'\\':
        case u'|':
        case u'#':
            field += e;
            break;
        case u'n':
            field += u'\n';
            break;
        case u'r':
            field += u'\r';
            break;
        case u't':
            field += u'\t';
            break;
        case u'x':
            if (auto fault = hex_escape(2))
                return fault;
            break;
        case u'u':
            if (auto fault = hex_escape(4))
                return fault;
            break;
        default:
            return LineFault{QStringLiteral("unknown escape \"\\%1\"").arg(e)};
        }
    }
    fields->append(field);
    if (fields->size() != kFieldCount)
        return LineFault{QStringLiteral("%1 fields where a sequence line has %2 "
                                        "(code|mode|steps|start rate|max rate|ramp|dwell)")
                             .arg(fields->size())
                             .arg(kFieldCount)};
    return std::nullopt;
}

} // namespace

QByteArray sequence_file_bytes(const std::vector<SequenceLine>& lines) {
    // This first line is what read_versioned_lines checks against the magic and version when the
    // file is read back.
    QString text = QStringLiteral("%1 %2\n").arg(kSequenceFileMagic).arg(kSequenceFileVersion);
    text += kColumnsComment + u'\n';
    for (const SequenceLine& line : lines) {
        for (int f = 0; f < kFieldCount; ++f) {
            if (f)
                text += kSeparator;
            // Only field 0 can begin the line, so only it gets its leading "#" escaped.
            text += escape(line.*kFields[f], f == 0);
        }
        text += u'\n';
    }
    return text.toUtf8();
}

bool parse_sequence_file(const QByteArray& bytes, const QString& source,
                         std::vector<SequenceLine>* lines, QString* error) {
    std::vector<SequenceLine> read;
    const bool whole = read_versioned_lines(
        bytes, source, kSequenceFileMagic, kSequenceFileVersion, QStringLiteral("sequence"),
        [&read](qsizetype, const QString& text) -> std::optional<QString> {
            // Skips the columns comment, other "#" lines and blank lines; a code starting with "#"
            // was written as "\#", so it is not lost here.
            if (text.startsWith(u'#') || text.trimmed().isEmpty())
                return std::nullopt;
            // Checked before the line is parsed, so the 32768th sequence line is the one that
            // fails.
            if (read.size() >= std::size_t(kMaxSequenceLines))
                return QStringLiteral("more than %1 sequence lines, the most the Korvan can number")
                    .arg(kMaxSequenceLines);
            QStringList fields;
            if (auto fault = split_line(text, &fields))
                return fault->what;
            SequenceLine line;
            for (int f = 0; f < kFieldCount; ++f)
                line.*kFields[f] = fields[f];
            read.push_back(std::move(line));
            return std::nullopt;
        },
        error);
    // On failure `lines` keeps its old contents, so nothing half-read reaches the caller.
    if (!whole)
        return false;
    *lines = std::move(read);
    return true;
}

namespace {
QByteArray digest_of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
} // namespace

bool sequence_file_changed(const QString& path, const QByteArray& digest) {
    const FileRead file = read_config_file(path, kMaxSequenceFileBytes);
    // Only a file read with status Read is compared, so a missing, oversized, unreadable or
    // non-regular file gives false.
    return file.status == FileRead::Read && digest_of(file.bytes) != digest;
}

bool read_sequence_file(const QString& path, std::vector<SequenceLine>* lines, QString* error,
                        QByteArray* digest) {
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, what);
        return false;
    };
    // Read as the settings files are: what is not a regular file is never opened (opening
    // a serial port raises its control lines, and a board may reset on them), nothing
    // blocks, and no more than a sequence file's limit is read.
    const FileRead file = read_config_file(path, kMaxSequenceFileBytes);
    switch (file.status) {
    case FileRead::Read:
        if (!parse_sequence_file(file.bytes, path, lines, error))
            return false;
        if (digest)
            *digest = digest_of(file.bytes);
        return true;
    case FileRead::Missing:
        return fail(name_cannot_be_handled(path) ? kNameCannotBeHandled
                                                 : QStringLiteral("the file does not exist"));
    case FileRead::NotRegular:
        return fail(file.reason);
    case FileRead::TooLarge:
        return fail(QStringLiteral("too large to be a sequence file (more than %1 MB)")
                        .arg(kMaxSequenceFileBytes / (1024 * 1024)));
    case FileRead::Unreadable:
        break;
    }
    // Unreadable falls through to here; its reason is lowercased to sit inside this sentence.
    return fail(QStringLiteral("the file cannot be read (%1)").arg(file.reason.toLower()));
}

bool write_sequence_file(const QString& path, const std::vector<SequenceLine>& lines,
                         QString* error, QByteArray* digest) {
    // Built in memory first so its size can be checked against the same limit read_sequence_file
    // applies.
    const QByteArray bytes = sequence_file_bytes(lines);
    // What is written must open again.
    if (bytes.size() > kMaxSequenceFileBytes) {
        if (error)
            *error = QStringLiteral("%1: the sequence is too large to save (more than %2 MB)")
                         .arg(path)
                         .arg(kMaxSequenceFileBytes / (1024 * 1024));
        return false;
    }
    QString why;
    // The file the user named is replaced whatever its size; only what is not a file is kept.
    if (!write_file_atomically(path, bytes, &why, kNoReplaceLimit)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    if (digest)
        *digest = digest_of(bytes);
    return true;
}

QString with_sequence_suffix(const QString& path) {
    // Example: "run" becomes "run.kseq", while "run.txt" and an empty path come back as given;
    // "v1.2" counts as having the suffix "2".
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + kSequenceFileSuffix;
}

} // namespace korvan

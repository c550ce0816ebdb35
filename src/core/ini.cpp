#include "core/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

// Settings files are Latin-1 on the wire and on disk; any byte maps to a character,
// so a file that is not text still reads without harm.
QString decode(const QByteArray& b) {
    return QString::fromLatin1(b);
}

QByteArray trimmed_blanks(const QByteArray& b) {
    qsizetype s = 0, e = b.size();
    while (s < e && (b[s] == ' ' || b[s] == '\t'))
        ++s;
    while (e > s && (b[e - 1] == ' ' || b[e - 1] == '\t'))
        --e;
    return b.mid(s, e - s);
}

bool is_header(const QByteArray& text, QByteArray* name) {
    const QByteArray t = trimmed_blanks(text);
    if (!t.startsWith('['))
        return false;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    if (name)
        *name = trimmed_blanks(t.mid(1, close - 1));
    return true;
}

bool key_of(const QByteArray& text, QByteArray* key, QByteArray* value) {
    const QByteArray t = trimmed_blanks(text);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#'))
        return false;
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0)
        return false;
    if (key)
        *key = trimmed_blanks(t.left(eq));
    if (value)
        *value = trimmed_blanks(t.mid(eq + 1));
    return true;
}

bool same_name(const QByteArray& a, const QString& b) {
    return decode(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniText IniText::parse(const QByteArray& bytes) {
    IniText ini;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        Line line;
        if (nl < 0) {
            line.text = bytes.mid(pos);
            pos = bytes.size();
        } else {
            line.text = bytes.mid(pos, nl - pos);
            line.end = "\n";
            if (line.text.endsWith('\r')) {
                line.text.chop(1);
                line.end = "\r\n";
            }
            pos = nl + 1;
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

int IniText::find_section(const QString& section) const {
    QByteArray name;
    for (int i = 0; i < int(lines_.size()); ++i)
        if (is_header(lines_[i].text, &name) && same_name(name, section))
            return i;
    return -1;
}

int IniText::section_end(int header) const {
    int i = header + 1;
    while (i < int(lines_.size()) && !is_header(lines_[i].text, nullptr))
        ++i;
    return i;
}

int IniText::find_key(int header, const QString& key) const {
    const int end = section_end(header);
    QByteArray k;
    for (int i = header + 1; i < end; ++i)
        if (key_of(lines_[i].text, &k, nullptr) && same_name(k, key))
            return i;
    return -1;
}

QString IniText::value(const QString& section, const QString& key) const {
    const int h = find_section(section);
    if (h < 0)
        return {};
    const int k = find_key(h, key);
    if (k < 0)
        return {};
    QByteArray v;
    key_of(lines_[k].text, nullptr, &v);
    return decode(v);
}

bool IniText::contains(const QString& section, const QString& key) const {
    const int h = find_section(section);
    return h >= 0 && find_key(h, key) >= 0;
}

std::vector<std::pair<QString, QString>> IniText::entries(const QString& section) const {
    std::vector<std::pair<QString, QString>> out;
    const int h = find_section(section);
    if (h < 0)
        return out;
    const int end = section_end(h);
    QByteArray k, v;
    for (int i = h + 1; i < end; ++i) {
        if (!key_of(lines_[i].text, &k, &v))
            continue;
        const QString name = decode(k);
        bool seen = false;
        for (const auto& e : out)
            seen = seen || e.first.compare(name, Qt::CaseInsensitive) == 0;
        if (!seen)
            out.emplace_back(name, decode(v));
    }
    return out;
}

QByteArray IniText::new_line_end() const {
    for (const Line& l : lines_)
        if (!l.end.isEmpty())
            return l.end;
    return "\n";
}

void IniText::set_value(const QString& section, const QString& key, const QString& value) {
    const QByteArray eol = new_line_end();
    // A line end inside a value would smuggle in lines of its own.
    QByteArray v = value.toLatin1();
    v.replace('\r', ' ').replace('\n', ' ');
    int h = find_section(section);
    if (h < 0) {
        if (!lines_.empty() && lines_.back().end.isEmpty())
            lines_.back().end = eol;
        lines_.push_back({"[" + section.toLatin1() + "]", eol});
        lines_.push_back({key.toLatin1() + "=" + v, eol});
        return;
    }
    const int k = find_key(h, key);
    if (k >= 0) {
        QByteArray old_key;
        key_of(lines_[k].text, &old_key, nullptr);
        lines_[k].text = old_key + "=" + v;
        return;
    }
    // After the section's last key, not after blank lines that separate it from the next one.
    int at = section_end(h);
    while (at > h + 1 && trimmed_blanks(lines_[at - 1].text).isEmpty())
        --at;
    if (lines_[at - 1].end.isEmpty())
        lines_[at - 1].end = eol;
    lines_.insert(lines_.begin() + at, Line{key.toLatin1() + "=" + v, eol});
}

void IniText::remove_key(const QString& section, const QString& key) {
    const int h = find_section(section);
    if (h < 0)
        return;
    const int k = find_key(h, key);
    if (k >= 0)
        lines_.erase(lines_.begin() + k);
}

QByteArray IniText::bytes() const {
    QByteArray out;
    for (const Line& l : lines_)
        out += l.text + l.end;
    return out;
}

namespace {

QString kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

QString too_large(qint64 size, qint64 limit) {
    return QStringLiteral("it is %1 bytes long, more than the %2 bytes such a file may have")
        .arg(size)
        .arg(limit);
}

// Sorts what lies at `path` (symbolic links followed) without opening it.
FileRead::Status look_at(const QByteArray& name, qint64 limit, struct stat* st, QString* reason) {
    if (::stat(name.constData(), st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return FileRead::Missing;
        *reason = QString::fromLocal8Bit(std::strerror(err));
        return FileRead::Unreadable;
    }
    if (!S_ISREG(st->st_mode)) {
        *reason = QStringLiteral("it is %1, not a regular file").arg(kind_of(st->st_mode));
        return FileRead::NotRegular;
    }
    if (qint64(st->st_size) > limit) {
        *reason = too_large(qint64(st->st_size), limit);
        return FileRead::TooLarge;
    }
    return FileRead::Read;
}

// The new file takes the place of the old one: it keeps its owner, group and mode
// where this process may set them (a user can give a file only to a group of their own).
void keep_owner_and_mode(int fd, const struct stat& old) {
    if (fd < 0)
        return;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    (void)::fchmod(fd, old.st_mode & 07777);
}

} // namespace

QString FileRead::message(const QString& path) const {
    return QStringLiteral("%1 is not read: %2.").arg(path, reason);
}

FileRead read_config_file(const QString& path, qint64 limit) {
    FileRead r;
    if (path.isEmpty())
        return r;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    r.status = look_at(name, limit, &st, &r.reason);
    if (r.status != FileRead::Read)
        return r;
    // Non-blocking, so that a FIFO put in its place between the look and the open
    // cannot hang the program; the look is repeated on what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        r.status = err == ENOENT ? FileRead::Missing : FileRead::Unreadable;
        r.reason = QString::fromLocal8Bit(std::strerror(err));
        return r;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = FileRead::NotRegular;
        r.reason = QStringLiteral("it is %1, not a regular file").arg(kind_of(st.st_mode));
        return r;
    }
    // Read one byte past the limit, so that a file that grew since the look is caught.
    QByteArray bytes(qsizetype(qMin<qint64>(qint64(st.st_size), limit) + 1), Qt::Uninitialized);
    qsizetype got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (got > limit)
                break;
            bytes.resize(qMin<qsizetype>(got * 2, qsizetype(limit + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            r.status = FileRead::Unreadable;
            r.reason = QString::fromLocal8Bit(std::strerror(err));
            return r;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > limit) {
        r.status = FileRead::TooLarge;
        r.reason = QStringLiteral("it has grown to more than the %1 bytes such a file may have")
                       .arg(limit);
        return r;
    }
    bytes.truncate(got);
    r.bytes = bytes;
    return r;
}

IniText read_ini_file(const QString& path) {
    const FileRead file = read_config_file(path);
    return file.status == FileRead::Read ? IniText::parse(file.bytes) : IniText();
}

bool name_cannot_be_handled(const QString& path) {
    // A name that is not UTF-8 reaches the program with U+FFFD in place of each bad byte,
    // and that text names some other file, or none.
    if (!path.contains(QChar::ReplacementCharacter) || QFileInfo::exists(path))
        return false;
    // Qt's own listing leaves such names out: read the folder's bytes.
    const QFileInfo info(path);
    DIR* folder = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!folder)
        return false;
    bool seen = false;
    while (const dirent* entry = ::readdir(folder))
        if (QFile::decodeName(entry->d_name) == info.fileName()) {
            seen = true;
            break;
        }
    ::closedir(folder);
    return seen;
}

// Where a save lands: a symbolic link is followed to its target, as QSaveFile does, so
// that a failure names the folder that refused.
static QString final_target(const QString& path) {
    QFileInfo f(path);
    for (int depth = 0; depth < 128 && f.isSymLink(); ++depth)
        f.setFile(f.symLinkTarget());
    return f.absoluteFilePath();
}

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error,
                           qint64 replace_limit) {
    if (path.isEmpty()) {
        if (error)
            *error = kNoConfigFolder;
        return false;
    }
    struct stat old {};
    QString refused;
    const FileRead::Status there = look_at(QFile::encodeName(path), replace_limit, &old, &refused);
    if (there == FileRead::NotRegular || there == FileRead::TooLarge) {
        if (error)
            *error = refused;
        return false;
    }
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        // The temporary file goes beside the old one (the target's, through a link): a
        // read-only folder fails here.
        const QString folder = QFileInfo(final_target(path)).absolutePath();
        // The file itself may refuse (read-only, or immutable even to root): that is the
        // one cause, not the folder.
        if (error && there == FileRead::Read && !QFileInfo(final_target(path)).isWritable())
            *error = QStringLiteral("the file may not be written (it is read-only or immutable)");
        else if (error)
            *error = QFileInfo(folder).isDir()
                         ? QStringLiteral("cannot write in the folder %1 (%2)")
                               .arg(folder, f.errorString())
                         : QStringLiteral("the folder %1 does not exist").arg(folder);
        return false;
    }
    if (there == FileRead::Read)
        keep_owner_and_mode(f.handle(), old);
    // Qt can miss a short write on a full disk and commit half a file: check every
    // byte went out before the rename, and throw the temporary file away if not.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        const int e = errno;
        // Qt often has no text for a short write ("Unknown error"); it is the disk filling up.
        QString why = f.errorString();
        if (e == ENOSPC || e == EFBIG || e == EDQUOT || why.isEmpty() || why == u"Unknown error")
            why = QStringLiteral("the disk is full");
        if (error)
            *error = why;
        f.cancelWriting();
        f.commit(); // removes the temporary file
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString versioned_header_fault(const QString& line, const QString& magic, int version,
                               const QString& what) {
    const QString prefix = magic + u' ';
    if (!line.startsWith(prefix))
        return QStringLiteral("not a Korvan %1 file (the first line is not \"%2 %3\")")
            .arg(what, magic)
            .arg(version);
    const QString given = line.mid(prefix.size());
    bool ok = false;
    const int v = given.toInt(&ok);
    if (!ok || v < 1 || given != QString::number(v))
        return QStringLiteral("unknown format version \"%1\"").arg(given);
    if (v > version)
        return QStringLiteral("written by a later version of the program (format %1; this "
                              "version reads format %2)")
            .arg(v)
            .arg(version);
    return {};
}

bool read_versioned_lines(
    const QByteArray& bytes, const QString& source, const QString& magic, int version,
    const QString& what,
    const std::function<std::optional<QString>(qsizetype number, const QString& text)>& each,
    QString* error) {
    auto fail = [&](qsizetype line, const QString& why) {
        if (error)
            *error = QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(why);
        return false;
    };
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype number = 0;
    bool header = true;
    while (start < bytes.size() || header) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView raw(bytes.constData() + start, end - start);
        start = end + 1;
        ++number;
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Only the file's first bytes can be a byte order mark: one further on is text.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf8.decode(raw);
        if (utf8.hasError())
            return fail(number, QStringLiteral("the line is not UTF-8 text"));
        if (header) {
            header = false;
            const QString fault = versioned_header_fault(text.trimmed(), magic, version, what);
            if (!fault.isEmpty())
                return fail(number, fault);
            continue;
        }
        if (const std::optional<QString> fault = each(number, text))
            return fail(number, *fault);
    }
    return true;
}

} // namespace korvan

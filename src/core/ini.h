#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace korvan {

// An INI text kept line by line, so that a write changes only the lines it must:
// comments, unknown keys and other sections stay byte for byte, and the line ends
// (CRLF or LF) stay as found. Section and key names match without regard to case;
// where a section or key appears twice, the first one counts.
class IniText {
  public:
    IniText() = default;
    static IniText parse(const QByteArray& bytes);

    // The whole value (blanks around it trimmed), or an empty string when absent.
    QString value(const QString& section, const QString& key) const;
    bool contains(const QString& section, const QString& key) const;
    // Every key of the first section of that name, in file order (duplicates once).
    std::vector<std::pair<QString, QString>> entries(const QString& section) const;

    // Overwrites the key where it stands, or appends it at the end of its section,
    // or appends the section at the end of the text.
    void set_value(const QString& section, const QString& key, const QString& value);
    void remove_key(const QString& section, const QString& key);

    QByteArray bytes() const;

  private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n" or "" for a last line without one
    };
    int find_section(const QString& section) const;     // index of the header line, or -1
    int section_end(int header) const;                  // index after the section's last line
    int find_key(int header, const QString& key) const; // index of the key line, or -1
    QByteArray new_line_end() const;

    std::vector<Line> lines_;
};

// No settings file the program writes comes near this; a bigger one is not read
// (a link to /dev/zero or a huge sparse file would eat memory and time).
inline constexpr qint64 kMaxConfigFileSize = qint64(1) << 20;

// What reading one of the program's own files found.
struct FileRead {
    enum Status { Read, Missing, NotRegular, TooLarge, Unreadable };
    Status status = Missing;
    QByteArray bytes;
    QString reason; // why it was not read, for a sentence that names the file

    // Anything there that must not be read, and so must not be replaced either.
    bool refused() const { return status == NotRegular || status == TooLarge; }
    // "<path> is not read: <reason>."
    QString message(const QString& path) const;
};

// Reads a regular file whole, up to `limit` bytes, without ever blocking: a FIFO, a
// device or a folder in its place is not opened at all.
FileRead read_config_file(const QString& path, qint64 limit = kMaxConfigFileSize);

// Whether `path` names a file that is there but whose name is not valid UTF-8: the
// program sees it (a listing shows it with a replacement character) and cannot open it.
bool name_cannot_be_handled(const QString& path);
inline const QString kNameCannotBeHandled = QStringLiteral(
    "the file's name is not valid UTF-8 text, which this program cannot handle; rename the file");

// Reads a whole INI file; a missing, unreadable or refused file is an empty text.
IniText read_ini_file(const QString& path);

// Why a file has no place when the configuration folder is unknown (empty path).
inline const QString kNoConfigFolder = QStringLiteral("neither XDG_CONFIG_HOME nor HOME is set");

// Writes to a temporary file in the same folder and renames it over the old one,
// creating the folder first; the new file keeps the old one's owner, group and mode
// where the process may set them, and a symbolic link is written through. On
// failure the old file stays whole and `error` says why. Something that
// read_config_file refuses is never replaced, and an empty path is never written.
// A file the user names (a picture, say) may be of any size: `replace_limit` is
// then kNoReplaceLimit, and only what is not a regular file is refused.
inline constexpr qint64 kNoReplaceLimit = std::numeric_limits<qint64>::max();
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error,
                           qint64 replace_limit = kMaxConfigFileSize);

// The first line of one of the program's versioned files, "MAGIC N": empty when it is one
// this version reads, else why not (`what` names the kind of file, "sequence").
QString versioned_header_fault(const QString& line, const QString& magic, int version,
                               const QString& what);

// The lines of one of those files after its first line, which must pass
// versioned_header_fault: a byte order mark at the start of the file and CRLF line ends are
// read, every line must be UTF-8, and a U+FEFF further on is text. `each` gets each line's
// number and text and returns why the file is refused there, or nothing. False at the first
// fault, with `error` set to "SOURCE, line N: why".
bool read_versioned_lines(
    const QByteArray& bytes, const QString& source, const QString& magic, int version,
    const QString& what,
    const std::function<std::optional<QString>(qsizetype number, const QString& text)>& each,
    QString* error);

} // namespace korvan

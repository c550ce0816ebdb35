#pragma once

#include <QByteArray>
#include <QString>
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
    int find_section(const QString& section) const;   // index of the header line, or -1
    int section_end(int header) const;                // index after the section's last line
    int find_key(int header, const QString& key) const; // index of the key line, or -1
    QByteArray new_line_end() const;

    std::vector<Line> lines_;
};

// Reads a whole INI file; a missing or unreadable file is an empty text.
IniText read_ini_file(const QString& path);

// Writes to a temporary file in the same folder and renames it over the old one,
// creating the folder first. On failure the old file stays whole and `error`
// says why.
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error);

} // namespace korvan

/*
 * Looks up motor types in the fixed table, and reads or writes the one-line file that names the
 * chosen type.
 */
#include "gui/motor_types.h"

#include "core/ini.h"

namespace korvan {

const MotorType* find_motor_type(const QString& type) {
    for (const auto& m : kMotorTypes)
        if (type == QLatin1String(m.type))
            return &m;
    return nullptr;
}

std::optional<QString> read_motor_type_file(const QString& path, QString* refused) {
    const FileRead file = read_config_file(path);
    if (file.refused() && refused)
        *refused = file.message(path);
    if (file.status != FileRead::Read)
        return std::nullopt;
    // The first line, as far as its first 4095 bytes.
    const qsizetype eol = file.bytes.indexOf('\n');
    // The line is cut after its newline or at 4095 bytes, whichever comes first, so a file with no
    // newline in range still yields its opening text.
    QByteArray line = file.bytes.left(qMin<qsizetype>(eol < 0 ? file.bytes.size() : eol + 1, 4095));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QString field = QString::fromLatin1(line);
    field = field.trimmed();
    // A quoted field is the text between the first quote and the next, commas included; with no
    // closing quote, everything after the opening one is kept. For example, "\"3\",x" gives 3 and
    // "4, extra" gives 4.
    if (field.startsWith(u'"')) {
        const qsizetype close = field.indexOf(u'"', 1);
        field = field.mid(1, close < 0 ? -1 : close - 1);
    } else {
        const qsizetype comma = field.indexOf(u',');
        if (comma >= 0)
            field = field.left(comma).trimmed();
    }
    // An empty or blank line, or "\"\"", counts as no type, just as a missing file does.
    if (field.isEmpty())
        return std::nullopt;
    return field;
}

bool write_motor_type_file(const QString& path, const QString& type, QString* error) {
    // Latin-1, matching how the reader decodes the line, so a type that is written is read back
    // unchanged.
    return write_file_atomically(path, type.toLatin1() + "\r\n", error);
}

} // namespace korvan

/*
 * Locates the program's configuration files under the user's config directory and reads and writes
 * values in the ini settings file. Each read calls read_ini_file, so every lookup sees the file as
 * it is now. Each write parses the existing text, changes only the given keys in one section and
 * replaces the whole file in one atomic write.
 */
#include "comms/settings_file.h"

#include "comms/ini.h"

#include <QFile>
#include <QStandardPaths>

namespace korvan {

QString config_dir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/korvan");
}

QString settings_path() { return config_dir() + QStringLiteral("/korvan.ini"); }

QString motor_type_path() { return config_dir() + QStringLiteral("/KORVAN_SETUP.TXT"); }

QString profile_string(const QString& section, const QString& key) {
    QString v = read_ini_file(settings_path()).value(section, key);
    const qsizetype nul = v.indexOf(QChar(0));
    if (nul >= 0)
        v.truncate(nul);
    // The NUL cut comes first and then the length cut, so a value of 60 characters keeps its first
    // 49.
    v.truncate(49);
    return v;
}

bool write_profile_strings(const QString& section,
                           const std::vector<std::pair<QString, QString>>& keys, QString* error) {
    const QString path = settings_path();
    // A file that exists but cannot be read is not overwritten: that would lose it.
    QFile existing(path);
    if (existing.exists() && !existing.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the existing file cannot be read (%1)").arg(existing.errorString());
        return false;
    }
    // A missing file parses as empty text, so the first write produces a file holding only these
    // keys.
    IniText ini = IniText::parse(existing.isOpen() ? existing.readAll() : QByteArray());
    for (const auto& [key, value] : keys)
        ini.set_value(section, key, value);
    return write_file_atomically(path, ini.bytes(), error);
}

std::optional<QString> bound_device(int port) {
    const QString v = read_ini_file(settings_path()).value(kPortsSection, QString::number(port));
    // An empty value counts as no binding, the same as a missing key.
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

} // namespace korvan

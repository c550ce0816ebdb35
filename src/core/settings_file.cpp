#include "core/settings_file.h"

#include "core/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvan {

QString config_dir() {
    // Without either, Qt would give //.config.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && qEnvironmentVariableIsEmpty("HOME"))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/korvan");
}

QString state_dir() {
    // A relative path is invalid there, and is ignored as the variable's definition says.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return QDir::cleanPath(state) + QStringLiteral("/korvan");
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return QDir::cleanPath(home) + QStringLiteral("/.local/state/korvan");
}

namespace {
QString in_config_dir(const QString& name) {
    const QString dir = config_dir();
    return dir.isEmpty() ? QString() : dir + u'/' + name;
}
} // namespace

QString settings_path() {
    return in_config_dir(QStringLiteral("korvan.ini"));
}

QString motor_type_path() {
    return in_config_dir(QStringLiteral("KORVAN_SETUP.TXT"));
}

QString saved_in(const QString& path) {
    return path.isEmpty() ? QString() : QStringLiteral(" in ") + path;
}

QString path_from_ini(const QString& stored) {
    return QFile::decodeName(stored.toLatin1());
}

QString path_to_ini(const QString& path) {
    return QString::fromLatin1(QFile::encodeName(path));
}

QString profile_string(const QString& section, const QString& key) {
    QString v = read_ini_file(settings_path()).value(section, key);
    const qsizetype nul = v.indexOf(QChar(0));
    if (nul >= 0)
        v.truncate(nul);
    v.truncate(49);
    return v;
}

namespace {
// An exclusive lock on the folder of the settings file (the file itself is replaced
// by a rename, so a lock on it would not hold; a lock file would be left behind):
// released when it goes. A folder that cannot be opened is edited without one.
class SettingsLock {
  public:
    explicit SettingsLock(const QString& settings) {
        const QString folder = QFileInfo(settings).absolutePath();
        QDir().mkpath(folder);
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SettingsLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

  private:
    int fd_ = -1;
};
} // namespace

bool edit_settings_file(const std::function<bool(IniText&)>& edit, QString* error) {
    const QString path = settings_path();
    if (path.isEmpty()) {
        if (error)
            *error = kNoConfigFolder;
        return false;
    }
    // Read, change and replace under one lock: two writers at once (simulated boards
    // started together, two copies of the program) would otherwise each write back the
    // file as they read it, and the first one's change would be lost.
    const SettingsLock lock(path);
    const FileRead existing = read_config_file(path);
    if (existing.status == FileRead::Unreadable) {
        if (error)
            *error = QStringLiteral("the existing file cannot be read (%1)").arg(existing.reason);
        return false;
    }
    if (existing.refused()) {
        if (error)
            *error = existing.reason;
        return false;
    }
    IniText ini = IniText::parse(existing.bytes);
    if (!edit(ini))
        return true;
    return write_file_atomically(path, ini.bytes(), error);
}

bool write_profile_strings(const QString& section,
                           const std::vector<std::pair<QString, QString>>& keys, QString* error) {
    return edit_settings_file(
        [&](IniText& ini) {
            for (const auto& [key, value] : keys)
                ini.set_value(section, key, value);
            return true;
        },
        error);
}

namespace {
// Keyed by the settings file, so that each file keeps its own.
std::map<QString, std::map<int, QString>>& unsaved() {
    static std::map<QString, std::map<int, QString>> bindings;
    return bindings;
}
} // namespace

std::optional<QString> bound_device(int port) {
    const QString v = read_ini_file(settings_path()).value(kPortsSection, QString::number(port));
    if (!v.isEmpty())
        return path_from_ini(v);
    const auto kept = unsaved_bindings();
    if (const auto it = kept.find(port); it != kept.end())
        return it->second;
    return std::nullopt;
}

void keep_unsaved_binding(int port, const QString& device) {
    unsaved()[settings_path()][port] = device;
}

std::map<int, QString> unsaved_bindings() {
    const auto it = unsaved().find(settings_path());
    return it == unsaved().end() ? std::map<int, QString>() : it->second;
}

void forget_unsaved_bindings() {
    unsaved().erase(settings_path());
}

} // namespace korvan

#include "link/lock_file.h"

#include "link/traffic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/types.h>

namespace korvan {

namespace {

// A lock file is a few bytes; anything long is not one.
constexpr qint64 kMaxLockFileSize = 4096;

bool process_lives(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (!(::kill(pid_t(pid), 0) == 0 || errno == EPERM))
        return false;
    return process_running(pid);
}

QString program_of(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // Any process may name itself: what it chose reaches messages escaped.
    return escaped_bytes(comm.read(256).trimmed());
}

// "  1234\n", "1234 minicom user\n", or the first line of Qt's "1234\napp\nhost\n".
std::optional<qint64> text_pid(const QByteArray& line) {
    const QByteArray word = line.trimmed().split(' ').value(0);
    if (word.isEmpty() || word.size() > 10)
        return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qint64 pid = word.toLongLong();
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

bool process_running(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; // no /proc: as far as we can tell
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')'); // the name may hold spaces and parentheses
    if (close < 0 || close + 2 >= line.size())
        return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

QString LockOwner::owner_text() const {
    QString where = QStringLiteral("process %1").arg(pid);
    if (!host.isEmpty())
        where += QStringLiteral(" on ") + host;
    return program.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(program, where);
}

LockOwner lock_file_owner(const QString& path) {
    LockOwner o;
    o.path = path;
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return o;
    o.state = LockOwner::State::Broken;
    QFile f(path);
    if (!info.isFile() || info.size() > kMaxLockFileSize || !f.open(QIODevice::ReadOnly))
        return o;
    const QByteArray data = f.read(kMaxLockFileSize);
    std::optional<qint64> pid;
    QByteArray named_program, named_host;
    // Binary, as the older UUCP tools write it: four bytes, the highest zero for any
    // process id (they stay below 2^22). The others may be anything, a newline too; a
    // text lock never holds a zero byte.
    if (data.size() == int(sizeof(qint32)) && data.contains('\0')) {
        qint32 value = 0;
        std::memcpy(&value, data.constData(), sizeof value);
        if (value > 0)
            pid = value;
    } else {
        const QList<QByteArray> lines = data.split('\n');
        pid = text_pid(lines.value(0));
        // Qt's own: the application's name and the host on the next lines.
        if (pid && lines.value(0).trimmed().indexOf(' ') < 0) {
            named_program = lines.value(1).trimmed();
            named_host = lines.value(2).trimmed();
        }
    }
    if (!pid)
        return o;
    o.pid = *pid;
    const QString host = QString::fromUtf8(named_host);
    if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
        // A lock shared over the network: its process cannot be looked at from here.
        o.state = LockOwner::State::Live;
        o.host = escaped_bytes(named_host);
        o.program = escaped_bytes(named_program);
        return o;
    }
    if (!process_lives(o.pid)) {
        o.state = LockOwner::State::Dead;
        return o;
    }
    o.state = LockOwner::State::Live;
    o.program = program_of(o.pid);
    if (o.program.isEmpty())
        o.program = escaped_bytes(named_program);
    return o;
}

QStringList lock_directories() {
    return {QStringLiteral("/var/lock"),         QStringLiteral("/run/lock"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),   QStringLiteral("/etc/locks")};
}

QStringList device_lock_files(const QString& device, const QStringList& dirs) {
    // The serial layer's name: the path without "/dev/", every "/" as "_".
    auto lock_name = [](QString path) {
        if (path.startsWith(QStringLiteral("/dev/")))
            path = path.mid(5);
        return QStringLiteral("LCK..") + path.replace(u'/', u'_');
    };
    QStringList names{lock_name(device)};
    const QString node = QFileInfo(device).canonicalFilePath();
    if (!node.isEmpty() && !names.contains(lock_name(node)))
        names << lock_name(node);
    QStringList files;
    QSet<QString> seen_dirs; // /var/lock is often /run/lock
    for (const QString& dir : dirs) {
        const QString real = QFileInfo(dir).canonicalFilePath();
        if (real.isEmpty() || !QFileInfo(real).isDir() || seen_dirs.contains(real))
            continue;
        seen_dirs.insert(real);
        for (const QString& name : names)
            files << dir + u'/' + name;
    }
    return files;
}

LockOwner device_lock(const QString& device, bool remove_stale, const QStringList& dirs) {
    for (const QString& file : device_lock_files(device, dirs)) {
        LockOwner o = lock_file_owner(file);
        if (o.state == LockOwner::State::Dead && remove_stale)
            QFile::remove(file);
        else if (o.state == LockOwner::State::Live || o.state == LockOwner::State::Broken)
            return o;
    }
    return {};
}

} // namespace korvan

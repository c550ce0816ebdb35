/*
 * Lists the other processes that hold a device, found without opening it. Three searches each add
 * pids to one `std::set`: the kernel's lock list in /proc/locks, the serial lock files, and every
 * readable process's open descriptors. Each search first passes a pid through `alive_other`, which
 * drops this process and ended ones. The set's pids are then named from /proc/<pid>/comm.
 */
#include "link/port_holder.h"

#include "link/lock_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <set>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace korvan {

namespace {

// Empty when the file cannot be opened, so the holder is shown by pid alone.
QString command_name(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The /proc/<pid> check comes first because `process_running` falls back to `kill()` when it
// cannot read the stat file.
bool alive_other(qint64 pid) {
    return pid > 0 && pid != qint64(::getpid()) &&
           QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && process_running(pid);
}

// flock() and fcntl() locks: "1: FLOCK  ADVISORY  WRITE 4711 00:05:13 0 EOF".
void lock_list_holders(const struct stat& node, std::set<qint64>& pids) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return;
    // Matches the lock list's field: major and minor of the filesystem holding the node as two hex
    // digits each, inode in decimal. Major 0, minor 5, inode 13 gives "00:05:13".
    const QString wanted = QStringLiteral("%1:%2:%3")
                               .arg(major(node.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(node.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(quint64(node.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // `simplified()` collapses the runs of spaces so that fields split cleanly; field 4 is the
        // pid and field 5 the device and inode.
        const QList<QByteArray> f = line.simplified().split(' ');
        // A blocked waiter's line has "->" after the number; the holder's does not.
        if (f.size() < 6 || f[1] == "->")
            continue;
        if (QString::fromLatin1(f[5]).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // Garbage converts to 0, which `alive_other` rejects.
        const qint64 pid = f[4].toLongLong();
        if (alive_other(pid))
            pids.insert(pid);
    }
}

// The serial lock files (LCK..name) of a live owner.
void lock_file_holders(const QString& node, std::set<qint64>& pids) {
    // Passes false so that looking never deletes a stale file; only a live owner counts, and
    // broken locks name no pid.
    const LockOwner owner = device_lock(node, false);
    if (owner.state == LockOwner::State::Live && alive_other(owner.pid))
        pids.insert(owner.pid);
}

// A device number names one device in every mount namespace, except a pty's: each
// devpts instance (a container's, a chroot's) numbers its ptys from 0, so there the
// node itself must be the same one.
bool same_device(const struct stat& open, const struct stat& node, bool pty) {
    // A regular file also has an `st_rdev`, so the character-device test keeps it from matching.
    return S_ISCHR(open.st_mode) && open.st_rdev == node.st_rdev &&
           (!pty || (open.st_dev == node.st_dev && open.st_ino == node.st_ino));
}

void open_file_holders(const QString& path, const struct stat& node, std::set<qint64>& pids) {
    constexpr auto kDevptsMagic = 0x1cd1;
    struct statfs fs {};
    // When `statfs` fails, the node is treated as no pty.
    const bool pty =
        ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == kDevptsMagic;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& p : entries) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        // Non-numeric entries such as "self" fail the conversion and are skipped.
        if (!ok || !alive_other(pid))
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        // A process whose fd folder this user may not read lists nothing, so it is never found.
        for (const QString& fd :
             QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::stat(QFile::encodeName(fds + u'/' + fd).constData(), &st) == 0 &&
                same_device(st, node, pty)) {
                pids.insert(pid);
                // One matching descriptor is enough to name a process.
                break;
            }
        }
    }
}

} // namespace

std::vector<PortHolder> port_holders(const QString& device) {
    const QString node = QFileInfo(device).canonicalFilePath();
    struct stat st {};
    if (node.isEmpty() || ::stat(QFile::encodeName(node).constData(), &st) != 0)
        return {};
    std::set<qint64> pids;
    lock_list_holders(st, pids);
    lock_file_holders(node, pids);
    // The descriptor scan only runs for a character device.
    if (S_ISCHR(st.st_mode))
        open_file_holders(node, st, pids);
    std::vector<PortHolder> out;
    // The set gives ascending pids with no duplicates across the three searches.
    for (qint64 pid : pids)
        out.push_back({pid, command_name(pid)});
    return out;
}

QString holder_text(const PortHolder& holder) {
    return holder.name.isEmpty() ? QStringLiteral("pid %1").arg(holder.pid)
                                 : QStringLiteral("pid %1 (%2)").arg(holder.pid).arg(holder.name);
}

QString holders_text(const std::vector<PortHolder>& holders) {
    QStringList each;
    for (const PortHolder& h : holders)
        each << holder_text(h);
    // An empty list gives an empty string.
    return each.join(QStringLiteral(", "));
}

} // namespace korvan

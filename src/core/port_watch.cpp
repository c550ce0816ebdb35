#include "core/port_watch.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace korvan {

namespace {

QStringList& folders_override() {
    static QStringList f;
    return f;
}

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// In /dev itself (or the folder a test puts in its place) only what can be a serial
// device or lead to one: a disk or a sound card coming does not make the port list
// read again.
bool worth_a_look(const QString& folder, const char* name) {
    // udev's record of a character device, written when it is done with it (not its
    // temporary files, nor the records of network links and block devices).
    if (folder.endsWith(QLatin1String("/udev/data")))
        return name[0] == 'c';
    if (folder != device_folders().value(0))
        return true;
    const QByteArray n(name);
    return n.startsWith("tty") || n.startsWith("serial") || n.startsWith("rfcomm");
}

QString& by_id_override() {
    static QString f;
    return f;
}

} // namespace

QString by_id_folder() {
    return by_id_override().isEmpty() ? QStringLiteral("/dev/serial/by-id") : by_id_override();
}

void set_by_id_folder(const QString& folder) {
    by_id_override() = folder;
}

QStringList device_folders() {
    if (!folders_override().isEmpty())
        return folders_override();
    return {QStringLiteral("/dev"), QStringLiteral("/dev/serial"), by_id_folder(),
            QStringLiteral("/run/udev/data")};
}

void set_device_folders(const QStringList& folders) {
    folders_override() = folders;
}

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        add_watches(); // a folder may have come meanwhile
        emit changed();
    });
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::read_events);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FolderWatch::set_folders(const QStringList& wanted) {
    if (fd_ < 0)
        return;
    QStringList folders = wanted;
    folders.removeDuplicates();
    if (folders == folders_) {
        add_watches(); // one that was missing may be there now
        return;
    }
    for (const auto& [wd, folder] : watches_)
        ::inotify_rm_watch(fd_, wd);
    watches_.clear();
    folders_ = folders;
    add_watches();
}

void FolderWatch::add_watches() {
    if (fd_ < 0)
        return;
    for (const QString& folder : folders_) {
        bool watched = false;
        for (const auto& [wd, f] : watches_)
            watched = watched || f == folder;
        if (watched)
            continue;
        const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kEvents);
        if (wd >= 0)
            watches_[wd] = folder;
    }
}

void FolderWatch::read_events() {
    alignas(inotify_event) char buffer[8192];
    bool relevant = false;
    while (true) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                relevant = true; // events were lost: only a fresh listing knows
                continue;
            }
            const auto w = watches_.find(e->wd);
            if (w == watches_.end())
                continue;
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder went (by-id after the last adapter); what was in it went too.
                // A moved folder takes its watch along: one made again in its place
                // (udev restarting) is watched afresh.
                if (e->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(fd_, e->wd);
                if (e->mask & (IN_IGNORED | IN_MOVE_SELF))
                    watches_.erase(w);
                relevant = true;
                continue;
            }
            if (e->mask & IN_ISDIR) {
                relevant = true; // a folder to watch may have come
                continue;
            }
            if (e->len > 0 && worth_a_look(w->second, e->name))
                relevant = true;
        }
    }
    if (!relevant)
        return;
    // Restarted by every event of a burst, but a burst without end is told at the
    // latest kMaxWaitMs after its first event.
    if (!settle_.isActive()) {
        burst_.start();
        settle_.start(kSettleMs);
    } else if (const qint64 left = kMaxWaitMs - burst_.elapsed(); left > 0) {
        settle_.start(int(std::min<qint64>(kSettleMs, left)));
    }
}

} // namespace korvan

#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace korvan {

// Who holds a serial device's lock file, as the serial layer, minicom and the UUCP
// tools write one: the owner's process id as text ("  1234\n", or Qt's "1234\napp\nhost\n")
// or as a binary int.
struct LockOwner {
    enum class State {
        None,   // no lock file there
        Live,   // its process runs (or runs on another host, which cannot be checked)
        Dead,   // its process is gone: a stale lock that may be removed
        Broken, // empty, garbled or unreadable: no owner can be named
    };
    State state = State::None;
    QString path;    // the lock file
    qint64 pid = 0;  // the owner's process id, when one could be read
    QString program; // its program (/proc/<pid>/comm), or the name the file gives; may be empty
    QString host;    // the host the file names when that is not this one

    // "minicom (process 1234)", "process 1234", "app (process 1234 on host)".
    QString owner_text() const;
};

// Reads the lock file at `path`.
LockOwner lock_file_owner(const QString& path);

// Whether process `pid` still runs: one that has ended but is not yet reaped by its
// parent (a zombie) holds nothing any more, and counts as gone.
bool process_running(qint64 pid);

// The folders where lock files of serial devices are kept.
QStringList lock_directories();

// The lock files another program may hold for `device` (its path as given and the
// device node it leads to): LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3,
// in each of `dirs` that exists.
QStringList device_lock_files(const QString& device, const QStringList& dirs = lock_directories());

// The first lock on `device` that keeps it from being opened (a live or broken one);
// State::None when there is none. Stale locks (dead owners) are removed on the way
// when `remove_stale` is set.
LockOwner device_lock(const QString& device, bool remove_stale,
                      const QStringList& dirs = lock_directories());

} // namespace korvan

#include "link/free_pty.h"

#include "link/lock_file.h"

#include <QFileInfo>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace korvan {

namespace {

// Whether some lock file keeps `device` from being opened: a live or broken one, or a
// stale one that could not be cleared.
bool lock_in_the_way(const QString& device) {
    if (device_lock(device, true).state != LockOwner::State::None)
        return true;
    for (const QString& file : device_lock_files(device))
        if (QFileInfo::exists(file))
            return true;
    return false;
}

} // namespace

int open_free_pty(QString* path) {
    // Passed-over numbers stay open until a free one is found, so that it is not handed
    // out again at once.
    std::vector<int> passed_over;
    int found = -1;
    for (int tries = 0; tries < 32 && found < 0; ++tries) {
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            break;
        char name[128] = {};
        if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
            ::close(fd);
            break;
        }
        *path = QString::fromLocal8Bit(name);
        if (lock_in_the_way(*path))
            passed_over.push_back(fd);
        else
            found = fd;
    }
    for (const int fd : passed_over)
        ::close(fd);
    if (found < 0)
        return -1;
    termios t{};
    ::tcgetattr(found, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(found, TCSANOW, &t);
    ::fcntl(found, F_SETFL, ::fcntl(found, F_GETFL) | O_NONBLOCK);
    return found;
}

} // namespace korvan

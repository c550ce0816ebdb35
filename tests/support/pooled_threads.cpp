// Qt's global thread pool, to which its raster engine hands the fill of large shapes, is
// joined as the application object goes; but each of its threads still frees its own data
// on the way out, after the join has returned. A test process that leaves before they have
// finished now and then has LeakSanitizer report that data as leaked. Linked into every test
// program: at exit, waits until those threads are gone (at most 30 s, the tests' kPatience,
// written out so that a program without the test support can link this file too).
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Threads of this process that Qt's thread pool started, by the name it gives them.
int pooled_threads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
        const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone meanwhile
        char name[32] = {};
        const ssize_t n = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (n > 0 && std::strncmp(name, "Thread (pooled)", 15) == 0)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

struct PooledThreadsGone {
    ~PooledThreadsGone() {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(30);
        while (pooled_threads() > 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }
} g_pooled_threads_gone;

} // namespace

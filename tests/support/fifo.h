#pragma once

#include "support/fixture.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvan::test {

// A FIFO at `path`. Should the program block opening or reading it, the guard opens
// its writing end after `ms` and closes it again, which ends the block: a test that
// meets the fault fails (released() is true) instead of hanging.
class FifoGuard {
  public:
    explicit FifoGuard(const QString& path, int ms = kPatience) : path_(QFile::encodeName(path)) {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        worker_ = std::thread([this, ms] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Keep releasing until told to stop: a reader may open the FIFO again.
            while (!stop_) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    released_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoGuard() {
        stop_ = true;
        worker_.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool made() const { return made_; }
    bool released() const { return released_; }
    // Still a FIFO: nothing replaced it.
    bool still_there() const {
        struct stat st {};
        return ::lstat(path_.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

  private:
    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread worker_;
};

} // namespace korvan::test

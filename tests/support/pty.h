#pragma once

#include "support/fixture.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace korvan::test {

// A pseudo-terminal whose slave side the program opens as its serial port while the
// test plays the board on the master side.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    QString path() const { return path_; }
    int master() const { return master_; }

    // Everything that arrives within `ms` of quiet (reads until nothing comes for `ms`).
    // Only for a board played in a loop that gathers bytes as they come: on a busy machine
    // a pause proves neither that all was sent nor that nothing was (see read_until).
    QByteArray read_quiet(int ms = 50);
    // Reads until `n` bytes came or `ms` passed.
    QByteArray read_n(qsizetype n, int ms = kPatience);
    void write(const QByteArray& bytes);
    // True while some process holds the slave side open.
    bool slave_open() const;
    // Closes the master: the slave side sees a hang-up.
    void hang_up();
    // Everything up to and including the first `marker`, or what came in `ms` if it never
    // did. Reads no further than the marker, so what follows it stays for the next read.
    QByteArray read_until(const QByteArray& marker, int ms = kPatience);
    // Writes into the port side as a second program would once the one under test is done
    // (past any lock it or others keep), so the bytes come after all it sent.
    bool write_to_port(const QByteArray& bytes) const;

  private:
    int master_ = -1;
    QString path_;
};

// A device that sends back every byte it gets (a loopback plug), recording them.
class EchoDevice {
  public:
    EchoDevice();
    ~EchoDevice();
    EchoDevice(const EchoDevice&) = delete;
    EchoDevice& operator=(const EchoDevice&) = delete;
    QString path() const { return pty_.path(); }
    QByteArray received();

  private:
    Pty pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QByteArray got_;
    std::thread thread_;
};

} // namespace korvan::test

#pragma once

#include <QObject>

class QSocketNotifier;

namespace korvan {

// SIGINT, SIGTERM and SIGHUP as a Qt signal on the thread that installed them, so that
// a program asked to end can first stop what it left running on the board. The raw
// handler only counts and wakes the event loop (through a pipe); everything else runs
// as an ordinary slot.
//
// A program that does not get back to its event loop can still be ended: the
// `force_after`-th of these signals takes its default action at once.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers (once per process; later calls return the same object).
    // Null when the pipe or the handlers cannot be set up.
    static StopSignals* install(int force_after = 3);
    // The installed object, or null.
    static StopSignals* instance();

    // How many of the three signals arrived since install(), handled or not.
    static int count();
    // The first signal that arrived, or 0.
    static int first();

    // Ends the process the way the signal would have without a handler, so that the
    // parent sees it: default action restored, then raised. Returns only for 0.
    static void end_by(int signo);

  signals:
    void received(int signo);

  private:
    explicit StopSignals(int read_fd);
    void drain();

    int read_fd_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvan

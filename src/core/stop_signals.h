#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace korvan {

// The signals that would end the program (SIGINT, SIGTERM, SIGHUP, Ctrl-\'s SIGQUIT,
// SIGUSR1, SIGALRM and the other asynchronous ones whose default is to end it) as a
// Qt signal on the thread that installed them, so that a program asked to end can
// first stop what it left running on the board. The raw handler only counts and wakes
// the event loop (through a pipe); everything else runs as an ordinary slot.
//
// Ctrl-Z and a background job's SIGTTIN/SIGTTOU are caught too: suspending() lets the
// program stop the board and let go of the port, then the process stops as that signal
// stops it; resumed() follows when it is continued.
//
// A program that does not get back to its event loop can still be ended: the
// `force_after`-th ending signal takes its default action at once.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers (once per process; later calls return the same object).
    // Null when the pipe or the handlers cannot be set up.
    static StopSignals* install(int force_after = 3);
    // The installed object, or null.
    static StopSignals* instance();

    // How many ending signals arrived since install(), handled or not.
    static int count();
    // The first ending signal that arrived, or 0.
    static int first();

    // Whether `signo` is one of the ending signals caught here.
    static bool ends_program(int signo);
    // "SIGQUIT", "SIGTSTP", ... or the number.
    static QString name(int signo);

    // The death of the process that started this one comes as an ending signal too
    // (parent_signal()), however it died, SIGKILL included. Only the whole process
    // counts: the kernel also signals when the thread that started us ends, and that
    // one is ignored while the parent process lives. Call after install().
    static void end_with_parent();
    static int parent_signal();
    // Whether the parent that end_with_parent() watched has gone.
    static bool parent_gone();

    // Ends the process the way the signal would have without a handler, so that the
    // parent sees it: default action restored, then raised. Returns only for 0.
    static void end_by(int signo);

    // What has to happen before a program ended by a signal goes, in this order: the
    // motor is stopped before anything is saved, as saving may take long. Each hook
    // runs once, for the first ending signal, before received() is emitted; a hook
    // added again under the same id replaces the earlier one.
    enum class Stage { StopBoard, SaveWork };
    using Hook = std::function<void(int signo)>;
    static void add_hook(const QString& id, Stage stage, Hook hook);
    static void remove_hook(const QString& id);

  signals:
    // An ending signal, after the hooks have run.
    void received(int signo);
    // SIGTSTP, SIGTTIN or SIGTTOU: the process stops when the slots return.
    void suspending(int signo);
    // The process was continued after `signo` stopped it.
    void resumed(int signo);

  private:
    explicit StopSignals(int read_fd);
    void drain();
    void suspend(int signo);

    int read_fd_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvan

#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

class QWidget;

namespace korvan::test {

// How long a test waits for something that should happen: long enough for any
// loaded machine, and a deadline only when it does not happen at all. Waits return
// as soon as the thing happens, so it costs nothing when all goes well.
inline constexpr int kPatience = 30000;

// Points the program's configuration folder, and its state folder, at fresh temporary
// ones.
class TempConfig {
  public:
    TempConfig();
    ~TempConfig();
    QString dir() const;       // the program's own folder inside it (…/korvan)
    QString state_dir() const; // the program's state folder (…/state/korvan)
    // The notes of running jogs in the state folder ("jog-PID").
    QStringList jog_notes() const;
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    // Binds a device path to a port number in the settings file.
    void bind(int port, const QString& device) const;

  private:
    QTemporaryDir root_;
    QByteArray old_;
    bool had_old_ = false;
    QByteArray old_state_;
    bool had_old_state_ = false;
};

// Answers every message box that opens while it lives, recording its text.
class MessageCatcher {
  public:
    MessageCatcher();
    QStringList texts;
    QStringList titles;
    // The texts of boxes that drew their text as markup rather than as it stands.
    QStringList as_markup;

  private:
    QTimer timer_;
};

// Root may open, read and write anything, so a case about a refused permission proves
// nothing as root. As root, runs the current test case (and data row) again in a child
// that dropped to the unprivileged user nobody (setpriv, from util-linux), with a home and
// temporary folder of its own; as any other user, does nothing and the case goes on.
struct UnprivilegedRun {
    bool ran = false;
    QString skipped; // the child's reason, or why there was no child
    QString failed;  // the child's report
};
UnprivilegedRun rerun_unprivileged();

} // namespace korvan::test

// As root: the current case's verdict is the unprivileged child's, and the case ends here.
#define KORVAN_RUN_UNPRIVILEGED()                                                                  \
    do {                                                                                           \
        const korvan::test::UnprivilegedRun korvan_child = korvan::test::rerun_unprivileged();     \
        if (!korvan_child.skipped.isEmpty())                                                       \
            QSKIP(qPrintable(korvan_child.skipped));                                               \
        if (!korvan_child.failed.isEmpty())                                                        \
            QFAIL(qPrintable(korvan_child.failed));                                                \
        if (korvan_child.ran)                                                                      \
            return;                                                                                \
    } while (false)

namespace korvan::test {

// Runs `action` on the modal window named `name` as soon as it is shown (polling
// the event loop); gives up after kPatience so a test never hangs.
void when_modal(const QString& name, std::function<void(QWidget*)> action);

// Answers the file dialog named `name` with `path` as soon as it shows, as a user who
// types the path into its name box and presses Save or Open. The name box is set as well
// as the selection: the folder's listing comes in the background and, arriving between
// the two, would put the dialog's first name back.
enum class Overwrite { Ask, Replace };
void answer_file_dialog(const QString& name, const QString& path,
                        Overwrite overwrite = Overwrite::Ask);

// Pairs of one-line labels of `window` whose texts, as drawn, run into each other or
// come closer than `gap` pixels on the same row ("Label3|Label8"); empty when none do.
QStringList crowded_captions(const QWidget* window, int gap = 2);

// Lets events run until `done` or `ms` pass.
bool wait_until(const std::function<bool()>& done, int ms = kPatience);

// Lets events run until process `pid` is in `state` ('T': stopped), as /proc says.
bool wait_for_process_state(qint64 pid, char state, int ms = kPatience);

// Another program holding `device` open, as a terminal program or a script would: `sleep`
// with the device as its standard input, open once started() is true. Killed on let_go()
// or when it goes.
class DeviceHolder {
  public:
    explicit DeviceHolder(const QString& device);
    ~DeviceHolder() { let_go(); }
    bool started() const { return started_; }
    qint64 pid() const { return process_.processId(); }
    void let_go();

  private:
    QProcess process_;
    bool started_ = false;
};

} // namespace korvan::test

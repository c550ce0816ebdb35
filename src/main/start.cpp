#include "main/start.h"

#include "core/jog_record.h"
#include "core/stop_path.h"
#include "core/stop_signals.h"
#include "core/unsaved_sequence.h"
#include "gui/app.h"
#include "gui/report.h"
#include "gui/style.h"
#include "main/splash.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace korvan {

namespace {
// The signal that ended the program, once it has been handled.
int g_ended_by = 0;
QMetaObject::Connection g_on_signal;
QMetaObject::Connection g_on_suspend;
QMetaObject::Connection g_on_resume;
// The program's state while its event loop runs, for an exit that does not come back
// through run_program().
App* g_running = nullptr;

// A jog that an earlier run (of the program or of korvan-cli) could not stop may still
// be turning the motor. Nothing is sent without the user's answer.
void offer_left_over_stops(QWidget* parent, App& app) {
    for (const JogRecord& r : left_over_jogs())
        ask_about_left_over_jog(parent, r, app);
}
} // namespace

bool ask_about_left_over_jog(QWidget* parent, const JogRecord& r, App& app) {
    // A port that comes and goes while the question is up must not ask it twice.
    static QStringList asking;
    if (asking.contains(r.path))
        return false;
    asking << r.path;
    auto done = qScopeGuard([&r] { asking.removeAll(r.path); });
    MessageBox box(QMessageBox::Question, kMessageTitle, left_over_jog_question(r),
                   QMessageBox::NoButton, parent, QStringLiteral("left_over_jog_prompt"));
    box.setTextFormat(Qt::PlainText);
    QPushButton* send =
        box.addButton(left_over_answer_text(LeftOverAnswer::SendStop), QMessageBox::AcceptRole);
    QPushButton* stopped = box.addButton(left_over_answer_text(LeftOverAnswer::IsStopped),
                                         QMessageBox::DestructiveRole);
    QPushButton* later =
        box.addButton(left_over_answer_text(LeftOverAnswer::AskLater), QMessageBox::RejectRole);
    send->setObjectName(QStringLiteral("send_stop_btn"));
    stopped->setObjectName(QStringLiteral("is_stopped_btn"));
    later->setObjectName(QStringLiteral("ask_later_btn"));
    box.setDefaultButton(send);
    box.setEscapeButton(later);
    box.exec();
    // Closed any other way (the program being ended) is no answer: the note stays.
    const LeftOverAnswer answer = box.clickedButton() == send      ? LeftOverAnswer::SendStop
                                  : box.clickedButton() == stopped ? LeftOverAnswer::IsStopped
                                                                   : LeftOverAnswer::AskLater;
    try {
        const LeftOverOutcome outcome = settle_left_over_jog(r, answer, app.link);
        if (const QString text = left_over_outcome_text(r, outcome); !text.isEmpty())
            show_warning(parent, text);
        return outcome == LeftOverOutcome::Sent;
    } catch (const PortError& e) {
        show_port_error(parent, e, motor_may_still_turn_text());
    }
    return false;
}

void offer_stops_for_returned_port(QWidget* parent, App& app, const QString& node) {
    if (node.isEmpty())
        return;
    for (const JogRecord& r : left_over_jogs()) {
        const JogDeviceNow now = left_over_device(r);
        if (now.state == JogDeviceNow::State::Here &&
            QFileInfo(now.path).canonicalFilePath() == QFileInfo(node).canonicalFilePath())
            ask_about_left_over_jog(parent, r, app);
    }
}

void stop_running_work(App& app) {
    if (teach_frm* t = app.loaded<teach_frm>())
        t->stop_for_exit();
}

void keep_unsaved_work(App& app) {
    if (!app.sequence.unsaved())
        return;
    QString why;
    const QString kept = keep_unsaved_sequence(app.sequence.lines(), app.sequence_path, &why);
    // No box can be answered now: the terminal or the session's log is where this goes.
    if (kept.isEmpty())
        std::fprintf(stderr, "korvan: the unsaved sequence could not be kept: %s\n",
                     qPrintable(why));
    else if (!app.kept_sequence_file.isEmpty() && app.kept_sequence_file != kept &&
             QFile::remove(std::exchange(app.kept_sequence_file, QString())))
        // The new copy holds the lines the old one held, and any stored since.
        std::fprintf(stderr,
                     "korvan: the unsaved sequence was kept in %s; the next start "
                     "offers it back\n",
                     qPrintable(kept));
    else
        std::fprintf(stderr,
                     "korvan: the unsaved sequence was kept in %s; the next start "
                     "offers it back\n",
                     qPrintable(kept));
}

namespace {
// The display going (the X server or the Wayland compositor died) is told by the toolkit as
// a warning, and then it ends the process (exit() on X11, _exit() on Wayland): the motor
// stops and the unsaved sequence is kept while the warning is being said.
std::atomic<bool> g_display_lost{false};
std::atomic<bool> g_display_work_kept{false};
QtMessageHandler g_before = nullptr;

// The thread that keeps the work after the display went may not be the one the toolkit
// ends the process from: every other waits for it (bounded, as the stop's own wait is).
void wait_until_the_work_is_kept() {
    for (int i = 0; i < 300 && !g_display_work_kept.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void keep_what_the_display_takes(App& app) {
    StopPath::trigger(StopPath::Cause::Exit);
    StopPath::wait_in_handler(1500); // the stop's own path also removes the jog's note
    keep_unsaved_work(app);
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    static const char* const kLost[] = {"The X11 connection broke", "The Wayland connection broke",
                                        "The Wayland connection experienced a fatal error"};
    App* app = g_running;
    for (const char* lost : kLost)
        if (app && text.startsWith(QLatin1String(lost))) {
            // Every thread that says it holds its own end back until the stop has left:
            // the toolkit ends the process from whichever says it first.
            StopPath::trigger(StopPath::Cause::Exit);
            if (!g_display_lost.exchange(true)) {
                keep_what_the_display_takes(*app);
                g_display_work_kept = true;
            } else {
                wait_until_the_work_is_kept();
            }
            StopPath::wait_in_handler(1500);
            break;
        }
    if (g_before)
        g_before(type, context, text);
}

// An exit() from inside the event loop: what the display's loss did not do already, then
// the process ends before its statics go from under the other threads.
void on_exit_from_the_loop() {
    App* app = g_running;
    if (!app)
        return;
    g_running = nullptr;
    if (!g_display_lost.exchange(true)) {
        keep_what_the_display_takes(*app);
        g_display_work_kept = true;
    } else {
        wait_until_the_work_is_kept();
    }
    std::fflush(stderr);
    ::_exit(1);
}
} // namespace

void start_program(App& app, const QStringList& files) {
    static const bool registered = std::atexit(on_exit_from_the_loop) == 0;
    (void)registered;
    if (!g_before)
        g_before = qInstallMessageHandler(on_qt_message);
    // No display name: the toolkit would append it to every window's caption, and the
    // main window's title bar must stay empty.
    QApplication::setApplicationName(QStringLiteral("korvan"));
    // Wayland matches the windows to the installed desktop entry and its icon by this.
    QApplication::setDesktopFileName(QStringLiteral("example.korvan.Korvan"));
    install_program_style();
    apply_program_font();
    QApplication::setWindowIcon(svg_icon(QStringLiteral(":/app_icon.svg"), 64));
    g_ended_by = 0;
    // Before the main window: start-up may already wait in a modal window.
    QObject::disconnect(g_on_signal);
    if (StopSignals* stop = StopSignals::install()) {
        QObject::disconnect(g_on_suspend);
        QObject::disconnect(g_on_resume);
        g_on_suspend = QObject::connect(stop, &StopSignals::suspending, qApp, [&app](int signo) {
            if (teach_frm* t = app.loaded<teach_frm>())
                t->stop_for_suspend(signo);
        });
        g_on_resume = QObject::connect(stop, &StopSignals::resumed, qApp, [&app](int signo) {
            if (teach_frm* t = app.loaded<teach_frm>())
                t->after_suspend(signo);
        });
        StopSignals::add_hook(QStringLiteral("stop running work"), StopSignals::Stage::StopBoard,
                              [&app](int) { stop_running_work(app); });
        // After the board is stopped: a logout cannot wait for a question, so the table
        // goes to a file that the next start offers back.
        StopSignals::add_hook(QStringLiteral("keep unsaved work"), StopSignals::Stage::SaveWork,
                              [&app](int) { keep_unsaved_work(app); });
        g_on_signal = QObject::connect(stop, &StopSignals::received, qApp, [](int signo) {
            if (g_ended_by)
                return;
            g_ended_by = signo;
            QApplication::exit(); // every open loop, modal windows' too
        });
    }
    splash* main = app.form<splash>();
    // A motor that may be turning comes before any question about work on disk.
    offer_left_over_stops(main, app);
    offer_unsaved_sequences(main);
    if (!files.isEmpty())
        open_sequence_file(main, files.first());
}

int run_program(App& app) {
    // A signal handled during start-up has ended its loops already; exec() would not.
    g_running = &app;
    const int rc = g_ended_by ? 0 : QApplication::exec();
    g_running = nullptr;
    stop_running_work(app);
    app.destroy_all();
    StopSignals::remove_hook(QStringLiteral("stop running work"));
    StopSignals::end_by(g_ended_by);
    return rc;
}

} // namespace korvan

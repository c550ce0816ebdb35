#include "main/start.h"

#include "core/stop_signals.h"
#include "core/unsaved_sequence.h"
#include "gui/app.h"
#include "gui/style.h"
#include "main/splash.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QApplication>

#include <cstdio>

namespace korvan {

namespace {
// The signal that ended the program, once it has been handled.
int g_ended_by = 0;
QMetaObject::Connection g_on_signal;
} // namespace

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
    else
        std::fprintf(stderr,
                     "korvan: the unsaved sequence was kept in %s; the next start "
                     "offers it back\n",
                     qPrintable(kept));
}

void start_program(App& app, const QStringList& files) {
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
    if (StopSignals* stop = StopSignals::install())
        g_on_signal = QObject::connect(stop, &StopSignals::received, qApp, [&app](int signo) {
            if (g_ended_by)
                return;
            g_ended_by = signo;
            stop_running_work(app);
            keep_unsaved_work(app);
            QApplication::exit(); // every open loop, modal windows' too
        });
    splash* main = app.form<splash>();
    offer_unsaved_sequences(main);
    if (!files.isEmpty())
        open_sequence_file(main, files.first());
}

int run_program(App& app) {
    // A signal handled during start-up has ended its loops already; exec() would not.
    const int rc = g_ended_by ? 0 : QApplication::exec();
    stop_running_work(app);
    app.destroy_all();
    StopSignals::end_by(g_ended_by);
    return rc;
}

} // namespace korvan

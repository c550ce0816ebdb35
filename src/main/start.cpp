#include "main/start.h"

#include "core/stop_signals.h"
#include "gui/app.h"
#include "gui/style.h"
#include "main/splash.h"
#include "teach/sequence_actions.h"
#include "teach/teach_frm.h"

#include <QApplication>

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
            QApplication::exit(); // every open loop, modal windows' too
        });
    splash* main = app.form<splash>();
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

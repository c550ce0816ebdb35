#include "main/start.h"

#include "gui/app.h"
#include "gui/style.h"
#include "main/splash.h"
#include "teach/sequence_actions.h"

#include <QApplication>

namespace korvan {

void start_program(App& app, const QStringList& arguments) {
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvan ISP"));
    // Wayland matches the windows to the installed desktop entry and its icon by this.
    QApplication::setDesktopFileName(QStringLiteral("example.korvan.Korvan"));
    install_program_style();
    apply_program_font();
    QApplication::setWindowIcon(svg_icon(QStringLiteral(":/app_icon.svg"), 64));
    splash* main = app.form<splash>();
    QStringList files = arguments;
    if (!files.isEmpty() && files.first() == u"--")
        files.removeFirst();
    if (!files.isEmpty())
        open_sequence_file(main, files.first());
}

} // namespace korvan

#include "main/start.h"

#include "gui/app.h"
#include "main/splash.h"

#include <QApplication>

namespace korvan {

void start_program(App& app) {
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvan ISP"));
    // Wayland matches the windows to the installed desktop entry and its icon by this.
    QApplication::setDesktopFileName(QStringLiteral("example.korvan.Korvan"));
    apply_program_font();
    QApplication::setWindowIcon(svg_icon(QStringLiteral(":/app_icon.svg"), 64));
    app.form<splash>();
}

} // namespace korvan

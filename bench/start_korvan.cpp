// The program's own start-up, as its main() does it, until the main window is painted.
#include "app/app.h"
#include "app/splash.h"
#include "painted.h"

#include <QIcon>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    PaintedSignal painted("splash");
    QApplication::setApplicationName(QStringLiteral("korvan"));
    korvan::apply_program_font();
    korvan::App app;
    QApplication::setWindowIcon(korvan::svg_icon(QStringLiteral(":/app_icon.svg"), 64));
    app.form<korvan::splash>();
    const int rc = QApplication::exec();
    app.destroy_all();
    return rc;
}

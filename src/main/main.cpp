#include "app/app.h"
#include "app/splash.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvan ISP"));
    korvan::apply_program_font();

    korvan::App app;
    QApplication::setWindowIcon(korvan::svg_icon(QStringLiteral(":/app_icon.svg"), 64));
    app.form<korvan::splash>();
    const int rc = QApplication::exec();
    app.destroy_all();
    return rc;
}

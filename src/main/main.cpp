#include "app/app.h"
#include "app/splash.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvan ISP"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app_icon.svg")));
    // The windows are laid out for an 8.25-point sans serif.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(8.25);
    QApplication::setFont(font);

    korvan::App app;
    app.form<korvan::splash>();
    const int rc = QApplication::exec();
    app.destroy_all();
    return rc;
}

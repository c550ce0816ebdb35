#include "gui/app.h"
#include "main/start.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    korvan::App app;
    korvan::start_program(app);
    const int rc = QApplication::exec();
    app.destroy_all();
    return rc;
}

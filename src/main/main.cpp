#include "gui/app.h"
#include "main/start.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    korvan::App app;
    // Qt has taken its own options out by now; what is left names a sequence file.
    korvan::start_program(app, QApplication::arguments().mid(1));
    const int rc = QApplication::exec();
    app.destroy_all();
    return rc;
}

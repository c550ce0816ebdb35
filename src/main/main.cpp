#include "gui/app.h"
#include "main/start.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    korvan::App app;
    korvan::start_program(app);
    return korvan::run_program(app);
}

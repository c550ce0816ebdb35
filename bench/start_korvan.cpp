// The program's own start-up, as its main() does it, until the main window is painted.
#include "gui/app.h"
#include "main/start.h"
#include "painted.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    PaintedSignal painted("splash");
    korvan::App app;
    korvan::start_program(app);
    return korvan::run_program(app);
}

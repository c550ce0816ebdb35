#include "gui/app.h"
#include "main/start.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// Qt aborts without a window system, with advice to reinstall; a platform chosen by
// variable or by Qt's -platform option (offscreen, vnc, ...) needs none.
bool no_graphical_session(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return is_unset("DISPLAY") && is_unset("WAYLAND_DISPLAY") && is_unset("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv) {
    if (no_graphical_session(argc, argv)) {
        std::fputs("korvan: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "to run it headless: xvfb-run -a korvan (from the source tree: "
                   "xvfb-run -a make run)\n",
                   stderr);
        return 1;
    }
    QApplication qapp(argc, argv);
    korvan::App app;
    // Qt has taken its own options out by now; what is left names a sequence file.
    korvan::start_program(app, QApplication::arguments().mid(1));
    return korvan::run_program(app);
}

#include "support/rig.h"

namespace korvan::test {

void WindowRig::set_up(const QByteArray& motor_file, bool start) {
    config = std::make_unique<TempConfig>();
    if (!motor_file.isNull())
        config->write(QStringLiteral("KORVAN_SETUP.TXT"), motor_file);
    pty = std::make_unique<Pty>();
    config->bind(1, pty->path());
    if (start)
        start_app();
}

App& WindowRig::start_app() {
    application = std::make_unique<App>();
    return *application;
}

void WindowRig::tear_down() {
    application.reset();
    pty.reset();
    config.reset();
}

} // namespace korvan::test

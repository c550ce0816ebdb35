#include "support/rig.h"

#include "link/link.h"

#include <QCoreApplication>
#include <QEvent>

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
    // A window closed by the test is deleted later; it must go while the App it reads
    // from still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    application.reset();
    pty.reset();
    config.reset();
}

QByteArray WindowRig::sent() {
    // What the action left queued goes first, so that the marker comes after it.
    QCoreApplication::processEvents();
    try {
        application->link.plain_send(QString::fromLatin1(kMarker));
    } catch (const PortError& e) {
        return "(no marker: " + e.user_message().toUtf8() + ")";
    }
    const QByteArray got = pty->read_until(kMarker);
    return got.endsWith(kMarker) ? got.chopped(qsizetype(qstrlen(kMarker))) : got + "(no marker)";
}

} // namespace korvan::test

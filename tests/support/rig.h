#pragma once

#include "gui/app.h"
#include "support/fixture.h"
#include "support/pty.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QObject>
#include <QTest>
#include <QWidget>
#include <memory>

namespace korvan::test {

// The fixture every window test shares: a fresh configuration folder, a pseudo-terminal
// bound as COM 1 whose far side the test reads, and one App. A test class derives from
// it, calls set_up() in init() and tear_down() in cleanup().
class WindowRig : public QObject {
  protected:
    std::unique_ptr<TempConfig> config;
    std::unique_ptr<Pty> pty;
    std::unique_ptr<App> application;

    // The motor-type file is written only when `motor_file` is not null; the App is
    // started here unless the test still has files to write first (start_app()).
    void set_up(const QByteArray& motor_file = QByteArray(), bool start = true);
    App& start_app();
    // The App first: its windows may still hold the port.
    void tear_down();

    // What reached the board since the last look. The program then sends a marker
    // through its own link, and the line is read up to it: bytes late on a busy machine
    // are waited for, and one too many is seen. The marker is no board command, so it
    // cannot be mistaken for what the test expects; it is left out of the result, and
    // "(no marker...)" ends the result when it never came.
    QByteArray sent();
    static constexpr const char* kMarker = "{XM}";
};

// A named child control; a missing one ends the test at once, naming it.
template <class T = QWidget> T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

inline void click(QWidget* w, const char* name) {
    QTest::mouseClick(child<QAbstractButton>(w, name), Qt::LeftButton);
}

} // namespace korvan::test

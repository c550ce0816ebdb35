#pragma once

#include "link/port_error.h"

#include <QString>
#include <utility>

class QWidget;

namespace korvan {

inline const QString kMessageTitle = QStringLiteral("Korvan");

// The one way a failure reaches the user: a modal box naming the port, the device
// and the remedy.
void show_port_error(QWidget* parent, const PortError& error);
void show_warning(QWidget* parent, const QString& text, const QString& title = kMessageTitle);

// Runs a handler; a port failure ends it at the failing step and is shown to the user.
// Returns false when it failed.
template <class F> bool guarded(QWidget* parent, F&& handler) {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const PortError& e) {
        show_port_error(parent, e);
        return false;
    }
}

} // namespace korvan

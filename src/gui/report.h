#pragma once

#include "link/port_error.h"

#include <QMessageBox>
#include <QString>
#include <utility>

namespace korvan {

inline const QString kMessageTitle = QStringLiteral("Korvan");

// Every message box of the program. Its text is shown as typed: a file name or a
// board's reply such as "<b>bold</b>.png" is never read as markup.
class MessageBox : public QMessageBox {
  public:
    MessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
               QWidget* parent, const QString& name = QStringLiteral("korvan_message"));
};

// The one way a failure reaches the user: a modal box naming the port, the device
// and the remedy, and after them `consequence`, what the failure left undone.
void show_port_error(QWidget* parent, const PortError& error, const QString& consequence = {});
// The same text, for where no box can be shown.
QString port_error_text(const PortError& error, const QString& consequence = {});
void show_warning(QWidget* parent, const QString& text, const QString& title = kMessageTitle);

// Runs a handler; a port failure ends it at the failing step and is shown to the user.
// Returns false when it failed.
template <class F>
bool guarded(QWidget* parent, F&& handler, const QString& consequence = QString()) {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const PortError& e) {
        show_port_error(parent, e, consequence);
        return false;
    }
}

} // namespace korvan

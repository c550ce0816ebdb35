/*
 * Builds the program's plain-text message boxes and the text of a port failure, joining the
 * failure and what it left undone with a blank line, and shows either as a modal warning.
 */
#include "gui/report.h"

namespace korvan {

MessageBox::MessageBox(Icon icon, const QString& title, const QString& text,
                       StandardButtons buttons, QWidget* parent, const QString& name)
    : QMessageBox(icon, title, QString(), buttons, parent) {
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    setText(text);
}

QString port_error_text(const PortError& error, const QString& consequence) {
    const QString text = error.user_message();
    return consequence.isEmpty() ? text : text + QStringLiteral("\n\n") + consequence;
}

void show_port_error(QWidget* parent, const PortError& error, const QString& consequence) {
    show_warning(parent, port_error_text(error, consequence));
}

void show_warning(QWidget* parent, const QString& text, const QString& title) {
    MessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // Blocks until the user closes the box.
    box.exec();
}

} // namespace korvan

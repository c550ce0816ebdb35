#include "gui/report.h"

#include <QMessageBox>

namespace korvan {

QString port_error_text(const PortError& error, const QString& consequence) {
    const QString text = error.user_message();
    return consequence.isEmpty() ? text : text + QStringLiteral("\n\n") + consequence;
}

void show_port_error(QWidget* parent, const PortError& error, const QString& consequence) {
    show_warning(parent, port_error_text(error, consequence));
}

void show_warning(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("korvan_message"));
    box.exec();
}

} // namespace korvan

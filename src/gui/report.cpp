#include "gui/report.h"

#include <QMessageBox>

namespace korvan {

void show_port_error(QWidget* parent, const PortError& error) {
    show_warning(parent, error.user_message());
}

void show_warning(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("korvan_message"));
    box.exec();
}

} // namespace korvan

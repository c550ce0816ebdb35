#include "gui/controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace korvan {

QFont layout_font(double points, bool bold) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void set_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

void paint_field(QWidget* w) {
    for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
        set_colour(w, role, kFieldColour);
    w->setAutoFillBackground(true);
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text, QRect at) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(at);
    return l;
}

QLabel* make_title(QWidget* parent, const char* name, const QString& text, QRect at, double points,
                   const QColor& colour) {
    QLabel* l = make_label(parent, name, text, at);
    l->setFont(layout_font(points, true));
    set_colour(l, QPalette::WindowText, colour);
    return l;
}

QLineEdit* make_text(QWidget* parent, const char* name, const QString& text, QRect at) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    paint_field(e);
    e->setGeometry(at);
    return e;
}

QComboBox* make_combo(QWidget* parent, const char* name, QRect at) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    paint_field(c);
    c->setGeometry(at);
    return c;
}

} // namespace korvan

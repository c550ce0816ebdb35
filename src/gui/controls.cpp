#include "gui/controls.h"

#include <QComboBox>
#include <QKeyEvent>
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

QFont narrow_caption_font() {
    QFont f = layout_font(8.25, true);
    f.setFamily(QStringLiteral("Liberation Sans Narrow"));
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

ListCombo::ListCombo(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (!typing_)
            emit picked(index);
    });
}

void ListCombo::keyPressEvent(QKeyEvent* event) {
    // The box selects an item whose text was typed and reports it as activated.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    typing_ = enter && isEditable();
    QComboBox::keyPressEvent(event);
    typing_ = false;
}

ListCombo* make_combo(QWidget* parent, const char* name, QRect at) {
    auto* c = new ListCombo(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    paint_field(c);
    c->setGeometry(at);
    return c;
}

} // namespace korvan

#include "gui/controls.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <array>

namespace korvan {

namespace {

// An sRGB channel (0-255) as linear light, worked out by the compiler: std::pow at start-up
// would bring libm's tables into memory (about 200 KB) for a handful of colours.
constexpr std::array<double, 256> kLinear = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        if (v <= 0.04045) {
            t[size_t(i)] = v / 12.92;
            continue;
        }
        // x^2.4 as x^2 times the fifth root of x^2, the root by Newton's method from above.
        const double x = (v + 0.055) / 1.055, a = x * x;
        double y = 1.0;
        for (int n = 0; n < 60; ++n)
            y -= (y * y * y * y * y - a) / (5 * y * y * y * y);
        t[size_t(i)] = a * y;
    }
    return t;
}();

double luminance(const QColor& c) {
    const QRgb rgb = c.rgb();
    return 0.2126 * kLinear[size_t(qRed(rgb))] + 0.7152 * kLinear[size_t(qGreen(rgb))] +
           0.0722 * kLinear[size_t(qBlue(rgb))];
}

// Dark text that reads on the darkest of the fixed backgrounds, the yellow of the buttons.
bool is_light(const QPalette& p) {
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        if (contrast_ratio(p.color(QPalette::Active, role), kButtonColour) < 4.5)
            return false;
    return true;
}

// A copy with every role of every group set, so that a widget given it keeps them all
// instead of taking the desktop's where the copy leaves a role open.
QPalette all_roles_set(const QPalette& from) {
    QPalette p;
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            p.setBrush(group, role, from.brush(group, role));
        }
    return p;
}

// The roles drawn over a background.
constexpr QPalette::ColorRole kDrawnOver[] = {QPalette::WindowText,      QPalette::Text,
                                              QPalette::ButtonText,      QPalette::BrightText,
                                              QPalette::PlaceholderText, QPalette::Highlight,
                                              QPalette::HighlightedText, QPalette::ToolTipBase,
                                              QPalette::ToolTipText,     QPalette::Link,
                                              QPalette::LinkVisited};

} // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QPalette fixed_look() {
    const QPalette desktop = QApplication::palette();
    if (is_light(desktop))
        return all_roles_set(desktop);
    const QPalette style = QApplication::style()->standardPalette();
    if (is_light(style))
        return all_roles_set(style);
    return all_roles_set(QPalette(QColor(239, 239, 239))); // Qt's own light grey
}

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

void set_background(QWidget* w, std::initializer_list<QPalette::ColorRole> roles,
                    const QBrush& brush) {
    QPalette pal = w->palette();
    const QPalette look = fixed_look();
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (auto role : kDrawnOver) {
            const auto group = QPalette::ColorGroup(g);
            if (!pal.isBrushSet(group, role)) // a title's own colour stays
                pal.setBrush(group, role, look.brush(group, role));
        }
    for (auto role : roles)
        pal.setBrush(role, brush);
    w->setPalette(pal);
}

void paint_field(QWidget* w) {
    set_background(w, {QPalette::Base, QPalette::Button, QPalette::Window}, kFieldColour);
    w->setAutoFillBackground(true);
}

QString wrappable(const QString& text) {
    // Only runs too long for any box are broken: a board's reply of ordinary length stays
    // as it came, so what is copied from the box is what the board sent.
    constexpr qsizetype kLong = 64;
    constexpr qsizetype kPiece = 24;
    QString out;
    out.reserve(text.size() + text.size() / kPiece);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView run = QStringView(text).mid(start, end - start);
        if (run.size() > kLong) {
            for (qsizetype i = 0; i < run.size(); i += kPiece) {
                if (i > 0)
                    out += QChar(0x200B);
                out += run.mid(i, kPiece);
            }
        } else {
            out += run;
        }
        while (end < text.size() && text[end].isSpace())
            out += text[end++];
        start = end;
    }
    return out;
}

void readable_placeholder(QWidget* field) {
    QPalette pal = field->palette();
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = QPalette::ColorGroup(g);
        const QColor text = pal.color(group, QPalette::Text);
        const QColor base = pal.color(group, QPalette::Base);
        auto part = [](int b, int t) { return (b + 2 * t) / 3; };
        pal.setColor(group, QPalette::PlaceholderText,
                     QColor(part(base.red(), text.red()), part(base.green(), text.green()),
                            part(base.blue(), text.blue())));
    }
    field->setPalette(pal);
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

#pragma once

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

#include <initializer_list>

class QLabel;
class QLineEdit;
class QWidget;

namespace korvan {

// The look the PC Control and Teach windows share: light yellow fields, yellow buttons.
inline const QColor kFieldColour(255, 255, 192);
inline const QColor kButtonColour(255, 255, 128);

// The windows were laid out for MS Sans Serif. Liberation Sans has its widths (it is
// metric-compatible with Arial, which matches MS Sans Serif closely); the wider default
// sans fonts of most desktops would cut captions off inside their given widths.
QFont layout_font(double points, bool bold = false);
// For bold 8.25-point captions that sit closer than their text is wide (those over the
// speed fields): a narrow face of the same design keeps them apart.
QFont narrow_caption_font();

// WCAG's contrast ratio of two colours, from 1 (none) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// The light palette the fixed backgrounds (white, light yellow, yellow, the board's picture)
// were chosen with: the desktop's own while it is a light one, so nothing changes there;
// under a dark or high-contrast theme, the style's light palette. Every role is set.
QPalette fixed_look();

// A foreground colour, such as a title's.
void set_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour);
// Paints `brush` wherever `w` paints one of `roles`, and fixes the colours drawn over it
// (text, button text, disabled text, selection, tooltips) to those of fixed_look(): a
// desktop theme's own text colours are meant for its own backgrounds.
void set_background(QWidget* w, std::initializer_list<QPalette::ColorRole> roles,
                    const QBrush& brush);
// Light yellow wherever the control paints its background.
void paint_field(QWidget* w);
// Qt draws a field's hint at half the text's strength, fainter than text may be; this one
// is drawn at two thirds of the way from the field's colour to its text's.
void readable_placeholder(QWidget* field);

// `text` with places to wrap in its runs too long for any box (a device's bytes written as
// "\x80\x81..."), so that a word-wrapping label keeps it within its width. The places
// are zero-width spaces: the text reads as before.
QString wrappable(const QString& text);

// Controls at their given place, objectName = their name. Labels show plain text: what
// was typed or received is never taken as markup.
QLabel* make_label(QWidget* parent, const char* name, const QString& text, QRect at);
// A window's title: bold Arial (Liberation Sans) of `points` in `colour`.
QLabel* make_title(QWidget* parent, const char* name, const QString& text, QRect at, double points,
                   const QColor& colour);
QLineEdit* make_text(QWidget* parent, const char* name, const QString& text, QRect at);
// A drop-down box the user may also type into. Typing neither completes nor adds items:
// the text goes out as typed. `picked` is a choice from the list (by mouse, wheel or
// arrow keys); Return after typing, even an item's exact text, is still typing.
class ListCombo : public QComboBox {
    Q_OBJECT
  public:
    explicit ListCombo(QWidget* parent = nullptr);

  signals:
    void picked(int index);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool typing_ = false;
};
ListCombo* make_combo(QWidget* parent, const char* name, QRect at);

template <class B>
B* make_button(QWidget* parent, const char* name, const QString& text, QRect at) {
    auto* b = new B(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    set_background(b, {QPalette::Button}, kButtonColour);
    b->setGeometry(at);
    return b;
}

} // namespace korvan

#pragma once

#include <QImage>
#include <QPalette>
#include <QStringList>

class QWidget;

namespace korvan::test {

// Desktop palettes the windows are shown under: a dark one as GNOME's Adwaita dark style
// hands it to Qt, and a high-contrast one (white on black, yellow selection).
QPalette dark_palette();
QPalette high_contrast_palette();

// WCAG's contrast ratio of two colours: 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);

// The controls of a shown window whose text reads worse than WCAG AA asks (4.5:1, or 3:1
// for large text), as "control 1.2:1". Read from the pixels: the window grabbed as shown,
// and again with every text colour made transparent, which leaves what lies behind the
// text; a text pixel counts at its strongest against the pixel behind it. Disabled
// controls are left out, as WCAG leaves them out.
QStringList faint_texts(QWidget* window);

// Of the pixels that are dark in `plain`, the share (0 to 1) that are light in `themed`.
double darks_turned_light(const QImage& plain, const QImage& themed);

} // namespace korvan::test

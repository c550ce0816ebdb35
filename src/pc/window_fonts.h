#pragma once

#include <QFont>

namespace korvan {

// The windows were laid out for MS Sans Serif. Liberation Sans has its widths (it is
// metric-compatible with Arial, which matches MS Sans Serif closely); the wider default
// sans fonts of most desktops would cut captions off inside their given widths.
inline QFont layout_font(double points, bool bold = false) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

} // namespace korvan

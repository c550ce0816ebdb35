#pragma once

// How the program draws its SVG pictures. The build draws the pictures shown at start-up
// with these same functions ahead of time (render_pictures), so both must stay one code.
#include <QImage>
#include <QSize>
#include <QString>

class QSvgRenderer;

namespace korvan {

enum class SvgFit {
    Icon,   // kept in proportion and centred in a square, on transparent
    Stretch // stretched over the whole area, as a picture control shows it
};

// `svg` drawn into a new image of `pixels` device pixels.
QImage draw_svg(QSvgRenderer& svg, SvgFit fit, QSize pixels);

// A picture drawn at build time, when there is one for this file, fit and pixel size;
// otherwise a null image. The image shares the program's read-only data.
QImage drawn_picture(const QString& path, SvgFit fit, QSize pixels);

} // namespace korvan

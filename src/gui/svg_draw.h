#pragma once

// How the program draws its SVG pictures. The build draws the pictures shown at start-up
// with these same functions ahead of time (render_pictures), so both must stay one code.
#include <QImage>
#include <QSize>
#include <QString>

class QPainter;
class QSvgRenderer;

namespace korvan {

enum class SvgFit {
    Icon,   // kept in proportion and centred in a square, on transparent
    Stretch // stretched over the whole area, as a picture control shows it
};

// `svg` drawn into a new image of `pixels` device pixels.
QImage draw_svg(QSvgRenderer& svg, SvgFit fit, QSize pixels);

// A picture drawn at build time (render_pictures): runs of one colour along each row, in
// ARGB32 premultiplied; a run never goes on into the next row.
struct DrawnPicture {
    const char* path;
    SvgFit fit;
    int width, height;
    const quint16* lengths;
    const QRgb* colours;
};

// The picture drawn at build time for this file, fit and pixel size, or null.
const DrawnPicture* find_drawn_picture(const QString& path, SvgFit fit, QSize pixels);

// That picture as a new image, or a null image when the build drew none.
QImage drawn_picture(const QString& path, SvgFit fit, QSize pixels);

// Paints that picture at the painter's origin, a few rows at a time so that the whole image
// never exists in memory; false when the build drew none. `ratio` is the device pixel ratio.
bool paint_drawn_picture(QPainter& painter, const QString& path, SvgFit fit, QSize pixels,
                         qreal ratio);

} // namespace korvan

/*
 * Draws an SVG into a new transparent, premultiplied image, either stretched over all of it or
 * kept in proportion and centred.
 */
#include "gui/svg_draw.h"

#include <QPainter>
#include <QSvgRenderer>

namespace korvan {

QImage draw_svg(QSvgRenderer& svg, SvgFit fit, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (fit == SvgFit::Stretch) {
        svg.render(&p);
    } else {
        const QSizeF natural = svg.defaultSize();
        const qreal w = pixels.width(), h = pixels.height();
        // A 32×16 picture in 64×64 pixels gets a scale of 2 and is drawn 64×32 at y 16. A picture
        // with no natural size is drawn at a scale of 1.
        const qreal scale =
            natural.isEmpty() ? 1.0 : qMin(w / natural.width(), h / natural.height());
        const QSizeF drawn = natural * scale;
        svg.render(&p, QRectF(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn));
    }
    p.end();
    return image;
}

} // namespace korvan

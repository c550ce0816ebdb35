// The module behind svg_functions(): everything of the program that needs Qt Svg.
#include "gui/svg_module.h"

#include <QPainter>
#include <QSvgGenerator>
#include <QSvgRenderer>

namespace {

using namespace korvan;

// A file QSvgRenderer cannot parse yields a null QImage; fitting and scaling are left to draw_svg.
QImage draw(const QString& path, SvgFit fit, QSize pixels) {
    QSvgRenderer svg(path);
    if (!svg.isValid())
        return {};
    return draw_svg(svg, fit, pixels);
}

bool render(const QString& path, QPainter* painter, const QRectF& target) {
    QSvgRenderer svg(path);
    if (!svg.isValid())
        return false;
    svg.render(painter, target);
    return true;
}

bool write(QIODevice* out, QSize size, const QString& title, const QString& description,
           void (*paint)(QPainter*, void*), void* context) {
    QSvgGenerator svg;
    svg.setOutputDevice(out);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    svg.setDescription(description);
    QPainter painter;
    // When begin fails, paint is never called. Otherwise the result is painter.end()'s, so a
    // failed write to `out` shows as false.
    if (!painter.begin(&svg))
        return false;
    paint(&painter, context);
    return painter.end();
}

// The version compiled in here is compared by the loader with its own and refused on mismatch.
const SvgFunctions kFunctions{kSvgFunctionsVersion, draw, render, write};

} // namespace

// Default visibility keeps the symbol reachable by dlsym.
extern "C" __attribute__((visibility("default"))) const SvgFunctions* korvan_svg_functions() {
    return &kFunctions;
}

#pragma once

// Qt Svg is loaded only when an SVG is first drawn or written: the pictures the main
// window shows are drawn at build time, so a start that needs none of it does not pay for
// loading it. The program finds the module (libkorvan_svg.so) in lib/korvan beside its
// bin, installed or built; the tests, through their run path.
#include "gui/svg_draw.h"

#include <QRectF>
#include <QSize>
#include <QString>

class QIODevice;
class QPainter;

namespace korvan {

// What the module gives; the layout is checked through `version`, so that a module left
// by another build is refused rather than called.
struct SvgFunctions {
    int version;
    // The SVG file `path` drawn into a new image (null when the file cannot be read).
    QImage (*draw)(const QString& path, SvgFit fit, QSize pixels);
    // The SVG file `path` drawn by `painter` into `target`; false when it cannot be read.
    bool (*render)(const QString& path, QPainter* painter, const QRectF& target);
    // An SVG document of `size` written to `out`, painted by `paint(painter, context)`.
    bool (*write)(QIODevice* out, QSize size, const QString& title, const QString& description,
                  void (*paint)(QPainter*, void*), void* context);
};

inline constexpr int kSvgFunctionsVersion = 1;

// Loads the module on first use; null, with the reason in `why`, when it cannot be.
const SvgFunctions* svg_functions(QString* why = nullptr);

} // namespace korvan

extern "C" const korvan::SvgFunctions* korvan_svg_functions();

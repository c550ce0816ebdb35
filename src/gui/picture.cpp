/*
 * Turns pictures drawn at build time, stored as runs of one colour per row, back into pixels: as
 * one whole image, or painted 16 rows at a time. SvgPicture paints its file stretched over itself.
 * It uses the build-time drawing when one exists for its exact pixel size, and otherwise draws the
 * SVG itself and keeps that image until the size or pixel ratio changes. A RunReader keeps its
 * place between calls, so rows must be read once each, from top to bottom.
 */
#include "gui/picture.h"

#include "gui/svg_draw.h"
#include "gui/svg_module.h"

#include <QPainter>

#include <algorithm>

namespace korvan {

namespace {

// Reads a drawn picture's runs row after row.
class RunReader {
  public:
    explicit RunReader(const DrawnPicture& d) : d_(d) {}
    void row(QRgb* out) {
        // Each call fills exactly `width` pixels. Because a run never goes on into the next row,
        // the run that ends a row is used up and the next call starts on a fresh run.
        for (int col = 0; col < d_.width; ++run_) {
            const int n = std::min<int>(d_.lengths[run_], d_.width - col);
            std::fill_n(out + col, n, d_.colours[run_]);
            col += n;
        }
    }

  private:
    const DrawnPicture& d_;
    qsizetype run_ = 0;
};

} // namespace

QImage drawn_picture(const QString& path, SvgFit fit, QSize pixels) {
    const DrawnPicture* d = find_drawn_picture(path, fit, pixels);
    if (!d)
        return {};
    QImage image(d->width, d->height, QImage::Format_ARGB32_Premultiplied);
    RunReader runs(*d);
    for (int row = 0; row < d->height; ++row)
        runs.row(reinterpret_cast<QRgb*>(image.scanLine(row)));
    return image;
}

bool paint_drawn_picture(QPainter& painter, const QString& path, SvgFit fit, QSize pixels,
                         qreal ratio) {
    const DrawnPicture* d = find_drawn_picture(path, fit, pixels);
    if (!d)
        return false;
    constexpr int kStrip = 16;
    RunReader runs(*d);
    QImage strip;
    for (int top = 0; top < d->height; top += kStrip) {
        const int rows = std::min(kStrip, d->height - top);
        // A new strip is made only when the row count changes. For a height of 40 the strips hold
        // 16, 16 and 8 rows, so a strip is made twice.
        if (strip.height() != rows) {
            strip = QImage(d->width, rows, QImage::Format_ARGB32_Premultiplied);
            strip.setDevicePixelRatio(ratio);
        }
        for (int row = 0; row < rows; ++row)
            runs.row(reinterpret_cast<QRgb*>(strip.scanLine(row)));
        // The strip carries the device pixel ratio, so its device row is divided to give logical
        // units: with a ratio of 2, device row 16 is painted at y 8.
        painter.drawImage(QPointF(0, top / ratio), strip);
    }
    return true;
}

SvgPicture::SvgPicture(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {}

SvgPicture::~SvgPicture() = default;

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal ratio = devicePixelRatio();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (paint_drawn_picture(p, path_, SvgFit::Stretch, pixels, ratio))
        return;
    // The SVG is drawn only when no drawing made at build time fits, and again only after a resize
    // or a change of screen ratio.
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
        const SvgFunctions* svg = svg_functions();
        drawn_ = svg ? svg->draw(path_, SvgFit::Stretch, pixels) : QImage();
        drawn_.setDevicePixelRatio(ratio);
    }
    p.drawImage(QPointF(0, 0), drawn_);
}

} // namespace korvan

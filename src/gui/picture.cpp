#include "gui/picture.h"

#include "gui/svg_draw.h"

#include <QPainter>
#include <QSvgRenderer>

namespace korvan {

SvgPicture::SvgPicture(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {}

SvgPicture::~SvgPicture() = default;

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal ratio = devicePixelRatio();
    QImage image = drawn_picture(path_, SvgFit::Stretch, (QSizeF(size()) * ratio).toSize());
    if (!image.isNull()) {
        image.setDevicePixelRatio(ratio);
        p.drawImage(QPointF(0, 0), image);
        return;
    }
    if (!svg_)
        svg_ = std::make_unique<QSvgRenderer>(path_);
    svg_->render(&p);
}

} // namespace korvan

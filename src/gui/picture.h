#pragma once

#include <QImage>
#include <QWidget>

namespace korvan {

// An SVG picture stretched over the control, as QSvgWidget shows it; the sizes drawn at build
// time are copied rather than drawn.
class SvgPicture : public QWidget {
  public:
    explicit SvgPicture(const QString& path, QWidget* parent = nullptr);
    ~SvgPicture() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString path_;
    QImage drawn_; // only for a size or pixel ratio not drawn ahead
};

} // namespace korvan

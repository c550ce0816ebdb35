#pragma once

#include "core/move_profile.h"

#include <QWidget>

class QPainter;

namespace korvan {

// The step rate of one move against time: ramp up, cruise and ramp down shaded apart,
// the rate drawn one level per period (never one per step), axes in seconds and steps
// per second. Without a move it says why in its middle.
class MoveProfilePlot : public QWidget {
    Q_OBJECT
  public:
    explicit MoveProfilePlot(QWidget* parent = nullptr);

    void set_move(const FieldsMove& move);
    const FieldsMove& move() const { return move_; }
    const MovePhases& phases() const { return phases_; }

    // Paints the whole plot into `area`: the widget, a PNG or an SVG alike.
    void render(QPainter& painter, const QRectF& area) const;

    QSize sizeHint() const override { return {560, 320}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    FieldsMove move_;
    MovePhases phases_;
};

// Tick marks for an axis from 0 to at least `top`: a step of 1, 2 or 5 times a power of
// ten giving about `count` intervals.
double tick_step(double top, int count);

} // namespace korvan

#include "gui/move_profile_plot.h"

#include "gui/controls.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace korvan {

namespace {

// `over` laid on `ground` with the share `amount` (0 to 1).
QColor mixed(const QColor& ground, const QColor& over, double amount) {
    auto channel = [amount](int a, int b) { return int(std::lround(a + (b - a) * amount)); };
    return QColor(channel(ground.red(), over.red()), channel(ground.green(), over.green()),
                  channel(ground.blue(), over.blue()));
}

// The plot's colours, from the palette of the desktop's theme: its text on its base, the
// phases tinted over the base, a curve of blue that stands out from either.
struct PlotColours {
    QColor base, text, grid, faint_text, up, cruise, down, curve;
    explicit PlotColours(const QPalette& pal)
        : base(pal.color(QPalette::Base)), text(pal.color(QPalette::Text)),
          grid(mixed(base, text, 0.12)), faint_text(mixed(base, text, 0.75)),
          up(mixed(base, QColor(60, 130, 235), 0.25)),
          cruise(mixed(base, QColor(80, 170, 60), 0.25)),
          down(mixed(base, QColor(240, 130, 40), 0.3)),
          curve(base.lightnessF() >= 0.5 ? QColor(0, 0, 128) : QColor(150, 190, 255)) {}
};

// Decimals enough to tell ticks `step` apart.
int decimals_for(double step) {
    return std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
}

QString tick_text(double value, double step) {
    return QLocale().toString(value, 'f', decimals_for(step));
}

// The curve as a polyline, leaving out points less than half a pixel from the last
// one kept: a ramp of thousands of levels becomes about as many points as it has
// pixels, and looks the same.
class Thinned {
  public:
    void add(QPointF p) {
        if (!points_.isEmpty()) {
            const QPointF d = p - points_.last();
            if (std::abs(d.x()) < 0.5 && std::abs(d.y()) < 0.5) {
                pending_ = p;
                has_pending_ = true;
                return;
            }
        }
        points_.append(p);
        has_pending_ = false;
    }
    QPolygonF finish() {
        if (has_pending_)
            points_.append(pending_);
        return points_;
    }

  private:
    QPolygonF points_;
    QPointF pending_;
    bool has_pending_ = false;
};

} // namespace

double tick_step(double top, int count) {
    if (!(top > 0) || count < 1)
        return 1;
    const double raw = top / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    const double nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
    return nice * magnitude;
}

MoveProfilePlot::MoveProfilePlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profile_plot"));
    setAccessibleName(QStringLiteral("Step rate against time"));
    setFont(layout_font(9));
    setAttribute(Qt::WA_OpaquePaintEvent); // render() fills every pixel
}

void MoveProfilePlot::set_move(const FieldsMove& move) {
    move_ = move;
    phases_ = move_.profile ? move_.profile->phases() : MovePhases{};
    update();
}

void MoveProfilePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    render(p, QRectF(rect()));
}

void MoveProfilePlot::render(QPainter& p, const QRectF& area) const {
    p.save();
    const PlotColours colour(palette());
    p.fillRect(area, colour.base);
    p.setFont(font());
    const QFontMetricsF fm(p.font(), p.device());
    const double line = fm.height();

    if (!move_.profile) {
        p.setPen(colour.text);
        p.drawText(area.adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Cannot draw this move.\n%1").arg(move_.problem));
        p.restore();
        return;
    }

    const MoveProfile& m = *move_.profile;
    const double seconds = double(phases_.total_ticks()) / double(kTicksPerSecond);
    const double max_rate = rate_of_period(m.final_period());
    const double y_step = tick_step(max_rate * 1.08, 7);
    const double y_top = std::ceil(max_rate * 1.08 / y_step) * y_step;
    const double x_step = tick_step(seconds, 6);
    const double x_top = std::max(x_step, std::ceil(seconds / x_step - 1e-9) * x_step);

    double label_width = 0;
    for (double r = 0; r <= y_top + y_step / 2; r += y_step)
        label_width = std::max(label_width, fm.horizontalAdvance(tick_text(r, y_step)));
    const double last_x_label = fm.horizontalAdvance(tick_text(x_top, x_step));
    const QRectF frame(QPointF(area.left() + line + 8 + label_width + 6, area.top() + line + 12),
                       QPointF(area.right() - std::max(12.0, last_x_label / 2 + 4),
                               area.bottom() - 2 * line - 12));
    if (frame.width() < 20 || frame.height() < 20) {
        p.restore();
        return;
    }
    auto x_of = [&](double s) { return frame.left() + s / x_top * frame.width(); };
    auto y_of = [&](double rate) { return frame.bottom() - rate / y_top * frame.height(); };
    auto x_of_ticks = [&](qint64 t) { return x_of(double(t) / double(kTicksPerSecond)); };

    // The phases, shaded apart, with a key above the plot.
    const qint64 up_end = phases_.up_ticks;
    const qint64 cruise_end = up_end + phases_.cruise_ticks;
    const struct {
        const char* name;
        qint64 from, to;
        QColor colour;
    } bands[] = {{"Ramp up", 0, up_end, colour.up},
                 {"Cruise", up_end, cruise_end, colour.cruise},
                 {"Ramp down", cruise_end, phases_.total_ticks(), colour.down}};
    for (const auto& b : bands)
        if (b.to > b.from)
            p.fillRect(QRectF(QPointF(x_of_ticks(b.from), frame.top()),
                              QPointF(x_of_ticks(b.to), frame.bottom())),
                       b.colour);
    double key_x = frame.right();
    for (int i = 2; i >= 0; --i) {
        const QString name = QString::fromLatin1(bands[i].name);
        key_x -= fm.horizontalAdvance(name);
        p.setPen(colour.text);
        p.drawText(QPointF(key_x, area.top() + 4 + fm.ascent()), name);
        key_x -= line * 0.8 + 4;
        p.fillRect(QRectF(key_x, area.top() + 4 + (line - line * 0.8) / 2, line * 0.8, line * 0.8),
                   mixed(bands[i].colour, colour.text, 0.1));
        key_x -= 14;
    }

    // Grid and ticks.
    p.setPen(QPen(colour.grid, 1));
    for (double r = y_step; r <= y_top + y_step / 2; r += y_step)
        p.drawLine(QPointF(frame.left(), y_of(r)), QPointF(frame.right(), y_of(r)));
    for (double s = x_step; s <= x_top + x_step / 2; s += x_step)
        p.drawLine(QPointF(x_of(s), frame.top()), QPointF(x_of(s), frame.bottom()));
    p.setPen(colour.text);
    for (double r = 0; r <= y_top + y_step / 2; r += y_step) {
        const QString t = tick_text(r, y_step);
        p.drawText(QRectF(frame.left() - 6 - label_width, y_of(r) - line / 2, label_width, line),
                   Qt::AlignRight | Qt::AlignVCenter, t);
        p.drawLine(QPointF(frame.left() - 3, y_of(r)), QPointF(frame.left(), y_of(r)));
    }
    for (double s = 0; s <= x_top + x_step / 2; s += x_step) {
        const QString t = tick_text(s, x_step);
        const double w = fm.horizontalAdvance(t) + 8;
        p.drawText(QRectF(x_of(s) - w / 2, frame.bottom() + 4, w, line), Qt::AlignCenter, t);
        p.drawLine(QPointF(x_of(s), frame.bottom()), QPointF(x_of(s), frame.bottom() + 3));
    }
    p.drawText(QRectF(frame.left(), frame.bottom() + 4 + line, frame.width(), line + 4),
               Qt::AlignCenter, QStringLiteral("Time (s)"));
    p.save();
    p.translate(area.left() + 2, frame.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-frame.height() / 2, 0, frame.height(), line), Qt::AlignCenter,
               QStringLiteral("Step rate (steps/s)"));
    p.restore();

    // The maximum rate, where the move does not get there.
    if (!phases_.cruises()) {
        p.setPen(QPen(mixed(colour.base, colour.text, 0.5), 1, Qt::DashLine));
        p.drawLine(QPointF(frame.left(), y_of(max_rate)), QPointF(frame.right(), y_of(max_rate)));
        p.setPen(colour.faint_text);
        p.drawText(QRectF(frame.left() + 4, y_of(max_rate) - line - 1, frame.width() - 8, line),
                   Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Max Rate, not reached"));
    }

    // The rate, one level per run of steps at one period; from a standstill and back.
    Thinned curve;
    curve.add({x_of(0), y_of(0)});
    m.for_each_run([&](const PeriodRun& r) {
        const double y = y_of(rate_of_period(r.period));
        curve.add({x_of_ticks(r.start_tick), y});
        curve.add({x_of_ticks(r.end_tick()), y});
    });
    curve.add({x_of_ticks(phases_.total_ticks()), y_of(0)});
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(frame.adjusted(-2, -2, 2, 2));
    // A pen wider than one pixel goes through Qt's general stroker, which takes tens of
    // milliseconds over a curve of a few thousand points; two one-pixel lines half a
    // pixel apart take its fast path and look as bold.
    const QPolygonF points = curve.finish();
    p.setPen(QPen(colour.curve, 1));
    p.drawPolyline(points);
    p.drawPolyline(points.translated(0.6, -0.6));
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);

    p.setPen(QPen(colour.text, 1));
    p.drawLine(frame.bottomLeft(), frame.topLeft());
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.restore();
}

} // namespace korvan

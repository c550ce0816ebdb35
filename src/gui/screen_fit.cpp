#include "gui/screen_fit.h"

#include <algorithm>

namespace korvan {

namespace {

// `wanted` within [low, high - length], or `low` where the length does not fit.
int fit(int wanted, int length, int low, int high) {
    return std::max(low, std::min(wanted, high - length));
}

} // namespace

QPoint fit_in_area(const QPoint& wanted, const QSize& frame, const QRect& area) {
    return {fit(wanted.x(), frame.width(), area.left(), area.left() + area.width()),
            fit(wanted.y(), frame.height(), area.top(), area.top() + area.height())};
}

QSize capped_to_area(const QSize& wanted, const QSize& minimum, const QSize& extra,
                     const QRect& area) {
    const QSize room = (area.size() - extra).expandedTo(QSize(0, 0));
    return wanted.boundedTo(room).expandedTo(minimum);
}

QRect clear_of_edges(const QRect& placed, const QRect& served, const QSize& minimum,
                     const QRect& area, int keep_top, int keep_bottom) {
    if (!placed.intersects(served))
        return placed;
    // The band of `served` between its top and bottom lines, within the area.
    const int top = std::max(area.top(), served.top() + keep_top);
    const int bottom =
        std::min(area.top() + area.height(), served.top() + served.height() - keep_bottom);
    if (bottom - top < minimum.height())
        return placed;
    QRect r = placed;
    r.setHeight(std::min(placed.height(), bottom - top));
    r.moveTop(fit(placed.top(), r.height(), top, bottom));
    return r;
}

} // namespace korvan

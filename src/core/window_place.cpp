#include "core/window_place.h"

#include <QtGlobal>
#include <algorithm>
#include <array>

namespace korvan {

namespace {

enum class Side { Right, Left, Below, Above };

// The free part of `area` on one side of `served`.
QRect room_on(Side side, const QRect& served, const QRect& area, int gap) {
    switch (side) {
    case Side::Right:
        return QRect(QPoint(served.right() + 1 + gap, area.top()), area.bottomRight());
    case Side::Left:
        return QRect(area.topLeft(), QPoint(served.left() - 1 - gap, area.bottom()));
    case Side::Below:
        return QRect(QPoint(area.left(), served.bottom() + 1 + gap), area.bottomRight());
    case Side::Above:
        break;
    }
    return QRect(area.topLeft(), QPoint(area.right(), served.top() - 1 - gap));
}

// `size` inside `room` on `side`, next to `served` and lined up with its edge.
QRect put(Side side, const QSize& size, const QRect& room, const QRect& served) {
    auto clamp = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
    QRect r(QPoint(0, 0), size);
    switch (side) {
    case Side::Right:
    case Side::Left:
        r.moveTop(clamp(served.top(), room.top(), room.bottom() + 1 - size.height()));
        r.moveLeft(side == Side::Right ? room.left() : room.right() + 1 - size.width());
        break;
    case Side::Below:
    case Side::Above:
        r.moveLeft(clamp(served.left(), room.left(), room.right() + 1 - size.width()));
        r.moveTop(side == Side::Below ? room.top() : room.bottom() + 1 - size.height());
        break;
    }
    return r;
}

qint64 overlap(const QRect& a, const QRect& b) {
    const QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : qint64(i.width()) * i.height();
}

} // namespace

QRect place_beside(const QRect& served, const QSize& wanted, const QSize& minimum,
                   const QRect& area, int gap) {
    constexpr std::array<Side, 4> sides{Side::Right, Side::Left, Side::Below, Side::Above};
    // Never larger than the screen, never smaller than the window can be.
    const QSize most = wanted.boundedTo(area.size()).expandedTo(minimum.boundedTo(area.size()));
    for (Side side : sides) {
        const QRect room = room_on(side, served, area, gap);
        if (room.width() >= most.width() && room.height() >= most.height())
            return put(side, most, room, served);
    }
    // Shrunk to the first side that still takes the window at its minimum.
    for (Side side : sides) {
        const QRect room = room_on(side, served, area, gap);
        if (room.width() >= minimum.width() && room.height() >= minimum.height())
            return put(side, most.boundedTo(room.size()), room, served);
    }
    // No room beside it: on screen, as small as it may be on the side where it covers
    // the least of the window it serves.
    QRect best;
    for (Side side : sides) {
        const QRect room = room_on(side, served, area, gap);
        const QSize size = most.boundedTo(room.size().expandedTo(QSize(0, 0)))
                               .expandedTo(minimum)
                               .boundedTo(area.size());
        QRect r = put(side, size, area, served);
        // Pushed off `served` as far as the screen lets it.
        switch (side) {
        case Side::Right:
            r.moveLeft(std::min(served.right() + 1 + gap, area.right() + 1 - size.width()));
            break;
        case Side::Left:
            r.moveLeft(std::max(served.left() - gap - size.width(), area.left()));
            break;
        case Side::Below:
            r.moveTop(std::min(served.bottom() + 1 + gap, area.bottom() + 1 - size.height()));
            break;
        case Side::Above:
            r.moveTop(std::max(served.top() - gap - size.height(), area.top()));
            break;
        }
        if (best.isNull() || overlap(r, served) < overlap(best, served))
            best = r;
    }
    return best;
}

} // namespace korvan

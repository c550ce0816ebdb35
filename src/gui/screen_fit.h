#pragma once

// Where a window goes on its screen, worked out without any window: a frame's size and
// the screen's free part in, a place or a size out.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace korvan {

// The top-left corner for a window whose frame (title bar and borders included) is
// `frame` large, wanted at `wanted`: as near to it as `area`, the screen's free part,
// allows. The frame's top and left edges are never off the area, so that its title bar
// and menu bar stay in reach; a frame larger than the area sits at the area's top or left
// edge and goes past the opposite one.
QPoint fit_in_area(const QPoint& wanted, const QSize& frame, const QRect& area);

// The size a window that may be resized takes: `wanted`, no larger than what `area`
// leaves for it once its frame adds `extra`, and no smaller than `minimum`.
QSize capped_to_area(const QSize& wanted, const QSize& minimum, const QSize& extra,
                     const QRect& area);

// Where a window that serves another goes when place_beside found no side with room for
// it and `placed` covers some of `served`: the covered part is never `served`'s top
// `keep` pixels (its title bar and menu bar) nor its bottom `keep` pixels (the line at its
// foot), when the area leaves the window at least `minimum` in between. Otherwise
// `placed` as it is.
QRect clear_of_edges(const QRect& placed, const QRect& served, const QSize& minimum,
                     const QRect& area, int keep_top, int keep_bottom);

} // namespace korvan

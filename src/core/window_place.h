#pragma once

#include <QRect>
#include <QSize>

namespace korvan {

// Where a window that serves another goes: the frame rectangle for it within `area` (the
// screen's free part), beside `served` (that window's frame) so that it covers none of it.
// The first side, in the order right, left, below, above, that holds `wanted` whole;
// else the first that holds `minimum`, the window shrunk to its room; else on screen,
// over as little of `served` as it can. `gap` pixels apart.
QRect place_beside(const QRect& served, const QSize& wanted, const QSize& minimum,
                   const QRect& area, int gap = 8);

} // namespace korvan

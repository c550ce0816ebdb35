#pragma once

// How the user reaches a window and its controls: keys, names a screen reader reads, and
// where a window opens.

#include <QRect>
#include <QSize>

class QAbstractItemView;
class QLabel;
class QWidget;

namespace korvan {

// Escape closes `window`, as its close box does.
void close_on_escape(QWidget* window);

// Shift+F10 opens `view`'s context menu at its current item, as the Menu key does.
void context_menu_on_shift_f10(QAbstractItemView* view);

// A screen reader names `field` by the caption the user sees over it.
void name_after_caption(QWidget* field, const QLabel* caption);

// Moves the new top-level `window` (not shown yet) beside `served`, on `served`'s screen,
// and sizes it to what fits there (not below its minimum size).
void place_beside_window(QWidget* window, const QWidget* served);

} // namespace korvan

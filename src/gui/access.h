#pragma once

// How the user reaches a window and its controls: keys, names a screen reader reads, and
// where a window opens.

#include <QRect>
#include <QSize>

class QAbstractButton;
class QAbstractItemView;
class QKeyEvent;
class QLabel;
class QWidget;

namespace korvan {

// Escape closes `window`, as its close box does.
void close_on_escape(QWidget* window);

// Enter in `window` presses the focused button, or `button` when no button has the focus,
// as in a dialog whose default button that is.
void enter_presses(QWidget* window, QAbstractButton* button);

// Return or keypad Enter, `event`, presses `window`'s focused push or picture button as the
// space bar does; a button the space bar does not press (one held by the mouse only) stays
// up. False when no such button has the focus or the key is another.
bool enter_presses_focused(QWidget* window, const QKeyEvent* event);

// Shift+F10 opens `view`'s context menu at its current item, as the Menu key does.
void context_menu_on_shift_f10(QAbstractItemView* view);

// A screen reader names `field` by the caption the user sees over it.
void name_after_caption(QWidget* field, const QLabel* caption);

// A screen reader reads `control` by `name`. A combo box too, which Qt would otherwise
// name by the item it shows (on Linux it leaves the name to a label's relation, which
// these windows' captions do not have).
void set_accessible_name(QWidget* control, const QString& name);

// The controls `view` holds in its cells (setIndexWidget) are read as its children, each
// by its own name, rather than as cells that read empty. For a view whose every row says
// in its controls' names what the row is.
void read_cell_widgets(QAbstractItemView* view);

// Moves the new top-level `window` (not shown yet) beside `served`, on `served`'s screen,
// and sizes it to what fits there (not below its minimum size).
void place_beside_window(QWidget* window, const QWidget* served);

} // namespace korvan

#pragma once

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace korvan {

// What the program does with sequence files, from the main window's File menu, the
// Teach window's shortcuts, its list's context menu, a drop and the command line.
// Each reports its own failures in a message box and returns whether it went through.

// Asks "Save the sequence?" when the table holds lines stored since it was last opened
// or saved; true when the caller may go on (saved, discarded, or nothing to lose).
bool may_discard_sequence(QWidget* parent);
// The same on the way out: a kept copy of the table that is discarded goes only when the
// program really ends, not when another window keeps it open.
bool may_discard_sequence_at_exit(QWidget* parent);

bool open_sequence(QWidget* parent); // asks for a file
bool open_sequence_file(QWidget* parent, const QString& path);
bool save_sequence(QWidget* parent); // to its file, or asks for one
bool save_sequence_as(QWidget* parent);

// At start-up: offers back, one by one, the sequences kept unsaved when the program was
// ended by a signal. Each is opened, discarded or left for the next start, as the user
// answers; nothing is thrown away without an answer.
void offer_unsaved_sequences(QWidget* parent);

// "&Open Sequence…", "&Save Sequence", "Save Sequence &As…" with their shortcuts
// (Ctrl+O, Ctrl+S, Ctrl+Shift+S), owned by `window` and working while it is active.
struct SequenceActions {
    QAction* open;
    QAction* save;
    QAction* save_as;
};
SequenceActions add_sequence_actions(QWidget* window);

// Fills an "Open Recent" menu from the settings file each time it opens; `owner` is
// the window its messages go over.
void fill_recent_menu(QMenu* menu, QWidget* owner);

} // namespace korvan

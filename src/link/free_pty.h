#pragma once

#include <QString>

namespace korvan {

// A new pseudo-terminal for a board to sit on: its master side, raw and non-blocking,
// and in `path` its slave. A number that a lock file still names, one an ended program
// of another user left and this user may not remove, is passed over: no program here
// could open it. -1 when no pseudo-terminal could be had.
int open_free_pty(QString* path);

} // namespace korvan

#pragma once

#include <QStringList>

namespace korvan {

class App;

// What the program does between its QApplication and the event loop: names, font,
// window icon, the handling of the signals that ask it to end, and the main window,
// whose load runs the start-up; then the offer of sequences kept unsaved when the
// program was last ended, and the sequence file named on the command line
// (`korvan FILE`, options already taken out), if any.
void start_program(App& app, const QStringList& files = {});

// Runs the event loop until the program ends and returns its exit code. Ended by a
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...), it first stops a running jog
// and ends an upload after the line in progress, then ends the way that signal would
// have ended it.
int run_program(App& app);

// Stops what the program left running on the board before it ends: a jog (its stop
// goes through the link, bounded in time) and an upload (after the line in progress).
void stop_running_work(App& app);

// Keeps a sequence table that holds unsaved lines in the state folder, for the next
// start to offer back: a program ended by a signal cannot ask about it.
void keep_unsaved_work(App& app);

} // namespace korvan

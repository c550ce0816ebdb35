#pragma once

#include <QStringList>

class QWidget;

namespace korvan {

class App;
struct JogRecord;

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

// Asks whether to send the stop of a jog that was left running: send it now (to that
// very device), it is stopped (the note goes), or ask again later (the note stays; also
// Escape). True when the stop went.
bool ask_about_left_over_jog(QWidget* parent, const JogRecord& record, App& app);
// A port came (back): asks at once about each left-over jog that ran on that device
// (`node`, the device node the port leads to now).
void offer_stops_for_returned_port(QWidget* parent, App& app, const QString& node);

// Keeps a sequence table that holds unsaved lines in the state folder, for the next
// start to offer back: a program ended by a signal cannot ask about it.
void keep_unsaved_work(App& app);

} // namespace korvan

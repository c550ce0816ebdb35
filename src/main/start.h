#pragma once

#include <QStringList>

namespace korvan {

class App;

// What the program does between its QApplication and the event loop: names, font,
// window icon, and the main window, whose load runs the start-up; then the sequence
// file named on the command line (`korvan FILE`), if any.
void start_program(App& app, const QStringList& arguments = {});

} // namespace korvan

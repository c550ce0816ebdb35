#pragma once

namespace korvan {

class App;

// What the program does between its QApplication and the event loop: names, font,
// window icon, and the main window, whose load runs the start-up.
void start_program(App& app);

} // namespace korvan

#pragma once

namespace tessivane::app {

// The panel's start function: registers the application with the desktop shell, builds the
// context on its start-up thread, and runs the event loop until the application ends.
int run(int argc, char** argv);

}  // namespace tessivane::app

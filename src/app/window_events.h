#pragma once
// The window-event hook: closing the window hides it to the tray (minimises it while no tray shows
// the icon) unless the user is quitting.

#include "app/app.h"

namespace tessivane::app {

shell::CloseDecision handle_window_event(App& app, std::string_view label, shell::WindowEvent event);

}  // namespace tessivane::app

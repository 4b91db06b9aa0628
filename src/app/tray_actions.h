#pragma once
// The tray menu's longer actions, each a task on the runtime started by the menu hook with a
// copy of the application handle. Service operations run on the blocking pool; failures go to
// standard error or into a message box, and nothing is answered to anyone.

#include "app/app.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

#include <memory>

namespace tessivane::app {

inline constexpr const char* kStartServiceText = "Start Tessivane";
inline constexpr const char* kStopServiceText = "Stop Tessivane";
inline constexpr const char* kServiceStateChanged = "service-state-changed";

// Starts the service when it is not running, stops it when it is; on success the item reads
// the next action. service-state-changed (payload null) is emitted after every attempt.
runtime::Task<void> tray_toggle_service(App app, std::shared_ptr<shell::MenuItem> start_stop);

// Stops the service (outcome ignored) and ends the panel with exit code 0. quit_requested is
// set before anything else, as the Exit item does before it starts this task.
runtime::Task<void> tray_exit(App app);

// Asks the update service, tells the user, and after Yes stops the service, downloads,
// verifies and installs the update (the update service then ends the panel). A failed install
// is shown and the service is started again.
runtime::Task<void> tray_check_for_updates(App app);

}  // namespace tessivane::app

#pragma once
// The tray icon and its menu. create_tray builds them during setup; the shell then calls the
// two hooks on the main thread. The hooks never block: anything longer than showing the window
// runs as a task on the runtime (tray_actions.h).

#include "app/app.h"
#include "shell/shell.h"

#include <expected>
#include <memory>
#include <string>

namespace tessivane::app {

// Menu item ids, in menu order (a separator stands between open_panel and check_updates).
inline constexpr const char* kTrayStartStop = "start_stop";
inline constexpr const char* kTrayOpenPanel = "open_panel";
inline constexpr const char* kTrayCheckUpdates = "check_updates";
inline constexpr const char* kTrayExit = "exit";

// Builds the menu and the tray icon; the tray stays registered with the shell for the life of
// the application. Fails with "Failed to create menu item: ", "Failed to create separator: ",
// "Failed to create tray menu: " or "Failed to build tray icon: " and the tray service's text.
std::expected<void, std::string> create_tray(const App& app);

// A left click, reported when the button is released, shows the window; nothing else does.
void handle_tray_icon_event(const App& app, const shell::TrayIconEvent& event);

// Carries out the chosen item (ids compared exactly); `start_stop` is the item whose text the
// service toggle changes.
void handle_tray_menu_event(const App& app, const std::string& id,
                            const std::shared_ptr<shell::MenuItem>& start_stop);

// Shows, unminimizes and focuses the window `main`, each step's error ignored.
void show_main_window(const App& app);

}  // namespace tessivane::app

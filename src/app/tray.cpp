/*
 * Builds the tray menu and icon and routes their events. create_tray asks the shell for four items
 * and a separator, keeps the first item so the service toggle can change its text, and registers
 * two hooks that hold copies of the App. The menu hook maps an item id either to a task on the
 * runtime or to show_main_window; the icon hook reaches show_main_window on a released left click.
 * A shell failure while building is returned as text with a prefix naming the step, and nothing
 * built before it is undone here.
 */
#include "app/tray.h"

#include "app/tray_actions.h"

#include <utility>
#include <vector>

namespace tessivane::app {
namespace {

// The label given to every window call below; when no window has it, show_main_window does
// nothing.
constexpr const char* kMainWindow = "main";

// The shell's error text is kept behind a fixed prefix, so the caller of create_tray can tell
// which step failed.
std::expected<std::shared_ptr<shell::MenuItem>, std::string> menu_item(shell::Shell& shell, const char* id,
                                                                       const char* text) {
  auto item = shell.make_menu_item(id, text, true);
  if (!item) return std::unexpected("Failed to create menu item: " + item.error());
  return *item;
}

// The five entries in menu order; the first is always the start_stop item.
std::expected<std::vector<shell::MenuEntry>, std::string> menu_entries(shell::Shell& shell) {
  std::vector<shell::MenuEntry> entries;
  // kTrayStartStop must stay the first pair, because create_tray takes entries->front() as the
  // toggle's item; its text starts as kStartServiceText whatever state the service is in.
  for (auto [id, text] : {std::pair{kTrayStartStop, kStartServiceText}, std::pair{kTrayOpenPanel, "Open Config Panel"}}) {
    auto item = menu_item(shell, id, text);
    if (!item) return std::unexpected(item.error());
    entries.emplace_back(*item);
  }
  auto separator = shell.make_separator();
  if (!separator) return std::unexpected("Failed to create separator: " + separator.error());
  entries.emplace_back(*separator);
  for (auto [id, text] : {std::pair{kTrayCheckUpdates, "Check for Updates"}, std::pair{kTrayExit, "Exit"}}) {
    auto item = menu_item(shell, id, text);
    if (!item) return std::unexpected(item.error());
    entries.emplace_back(*item);
  }
  return entries;
}

}  // namespace

std::expected<void, std::string> create_tray(const App& app) {
  auto entries = menu_entries(app.shell);
  if (!entries) return std::unexpected(entries.error());
  // The pointer is copied out before the vector is moved into make_menu; std::get would throw
  // bad_variant_access if the front entry were ever a separator.
  auto start_stop = std::get<std::shared_ptr<shell::MenuItem>>(entries->front());
  auto menu = app.shell.make_menu(std::move(*entries));
  if (!menu) return std::unexpected("Failed to create tray menu: " + menu.error());

  shell::TrayOptions options;
  options.icon = app.shell.default_window_icon();
  options.tooltip = "Tessivane";
  options.menu = *menu;
  // Both hooks capture `app` and the item pointer by value, so they keep working after this
  // function's locals are gone.
  options.on_menu = [app, start_stop](const std::string& id) { handle_tray_menu_event(app, id, start_stop); };
  options.on_icon = [app](const shell::TrayIconEvent& event) { handle_tray_icon_event(app, event); };
  auto built = app.shell.build_tray(std::move(options));
  if (!built) return std::unexpected("Failed to build tray icon: " + built.error());
  return {};
}

void handle_tray_icon_event(const App& app, const shell::TrayIconEvent& event) {
  const auto* click = std::get_if<shell::TrayClick>(&event);
  if (click && click->button == shell::MouseButton::left && click->state == shell::ButtonState::up)
    show_main_window(app);
}

void handle_tray_menu_event(const App& app, const std::string& id,
                            const std::shared_ptr<shell::MenuItem>& start_stop) {
  // Any id not matched below is ignored.
  if (id == kTrayExit) {
    // Set before the task starts, so a close request from now on no longer hides the window.
    quit_requested.exchange(true);
    app.runtime.spawn(tray_exit(app));
  } else if (id == kTrayCheckUpdates) {
    app.runtime.spawn(tray_check_for_updates(app));
  } else if (id == kTrayStartStop) {
    app.runtime.spawn(tray_toggle_service(app, start_stop));
  } else if (id == kTrayOpenPanel) {
    show_main_window(app);
  }
}

void show_main_window(const App& app) {
  // When no window is labelled main, nothing is shown and no error is reported.
  if (!app.shell.has_window(kMainWindow)) return;
  (void)app.shell.show_window(kMainWindow);
  (void)app.shell.unminimize_window(kMainWindow);
  (void)app.shell.focus_window(kMainWindow);
}

}  // namespace tessivane::app

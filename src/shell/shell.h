#pragma once
// The desktop shell as the backend uses it: windows by label, events to the page, the tray,
// message boxes, opening targets with the system's handler, and ending or restarting the
// process. ShellCore (core.h) holds what every shell shares; the GTK shell and the headless
// test shell derive from it and supply the platform half.

#include "shell/call.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivane::shell {

using Status = std::expected<void, std::string>;

struct Icon {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

enum class WindowEvent { close_requested, other };

// What a close hook decides.
enum class CloseDecision { allow, refuse };

struct MessageBoxSpec {
  std::string title;
  std::string text;
  bool yes_no = false;  // Yes/No buttons instead of a single OK
};

// A menu entry that keeps a handle so its text can change later.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string_view text) = 0;
};

struct Separator {};
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, Separator>;

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
struct TrayClick {
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};
struct TrayDoubleClick {};
struct TrayPointer {};  // enter, move, leave
using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayPointer>;

class Menu {
 public:
  virtual ~Menu() = default;
};

struct TrayOptions {
  std::optional<Icon> icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows, by label. Operations on a window that does not exist fail with an error text.
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status navigate_window(std::string_view label, std::string_view url) = 0;
  // Scheme and host under which the page is served, without a trailing slash.
  virtual std::string app_origin() const = 0;

  // Sends an event to every window (every listener of the page).
  virtual Status emit_all(std::string_view event, const Json& payload) = 0;

  // Ends the process with `code` once the event loop has wound down; returns at once.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Native message box; `on_closed` receives true for Yes (or OK), false otherwise. Never
  // blocks the caller.
  virtual void show_message_box(MessageBoxSpec spec, std::function<void(bool)> on_closed) = 0;

  // Opens a URL with the system's handler (after the open service's own target rule).
  virtual Status open_with_system(std::string_view target) = 0;

  // The tray service.
  virtual std::expected<std::shared_ptr<MenuItem>, std::string> make_menu_item(
      std::string_view id, std::string_view text, bool enabled) = 0;
  virtual std::expected<Separator, std::string> make_separator() = 0;
  virtual std::expected<std::shared_ptr<Menu>, std::string> make_menu(
      std::vector<MenuEntry> entries) = 0;
  virtual Status build_tray(TrayOptions options) = 0;
  // Whether a tray on the desktop shows the tray icon at this moment: false before the tray is
  // built and while the desktop has no tray host, which may come and go at any time. Any thread.
  virtual bool tray_icon_shown() const = 0;

  // The application's default window icon, when the configuration has one.
  virtual std::optional<Icon> default_window_icon() const = 0;
};

}  // namespace tessivane::shell

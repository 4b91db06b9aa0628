#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the window `main` with the page served from the
// application's own URI scheme, the page bridge, the tray on Ayatana AppIndicator, message
// dialogs and the system's URI handler. GTK types stay out of this header.
//
// Threads: run() makes the calling thread the GTK thread. Every Shell operation may be called
// from any thread; off the GTK thread it is queued there (and reports only what can be known at
// once, such as a missing window). Hooks and page calls run on the GTK thread.

#include "config/window_settings.h"
#include "shell/core.h"

#include <expected>
#include <memory>
#include <string>

namespace tessivane::shell {

class GtkShell final : public ShellCore {
 public:
  GtkShell(ShellConfig config, config::WindowSettings window);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Initialises GTK, creates the window, calls hooks().setup() once the loop runs and runs the
  // loop until exit(code); returns that code. Failing to build or run the application answers
  // its cause instead, printed by nobody here: the display that could not be opened, the setup's
  // error (which ends the loop), a restart that could not replace the process. After restart()
  // the process image is replaced by a fresh start of the same executable with the same
  // arguments, so run() does not return.
  std::expected<int, std::string> run();

  bool has_window(std::string_view label) const override;
  Status hide_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status navigate_window(std::string_view label, std::string_view url) override;
  std::string app_origin() const override;

  void exit(int code) override;
  void restart() override;
  void show_message_box(MessageBoxSpec spec, std::function<void(bool)> on_closed) override;
  Status open_with_system(std::string_view target) override;

  std::expected<std::shared_ptr<MenuItem>, std::string> make_menu_item(
      std::string_view id, std::string_view text, bool enabled) override;
  std::expected<Separator, std::string> make_separator() override;
  std::expected<std::shared_ptr<Menu>, std::string> make_menu(
      std::vector<MenuEntry> entries) override;
  Status build_tray(TrayOptions options) override;
  bool tray_icon_shown() const override;

  void deliver(std::string_view label, std::uint64_t handle, const Json& data) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessivane::shell

#pragma once
// A shell without a screen: windows are records, the tray is a list of items, message boxes are
// answered from a script, and everything delivered to the page goes to one sink. The test shell
// program and the functional tests run the real backend on it.

#include "shell/core.h"

#include <deque>

namespace tessivane::shell {

struct HeadlessWindow {
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  std::string url;
};

class HeadlessShell : public ShellCore {
 public:
  // `sink` receives every page delivery and every emitted event, as the JSON messages of the
  // test shell's event stream. `on_exit` receives exit codes (-1 for a restart request).
  HeadlessShell(ShellConfig config, std::function<void(const Json&)> sink,
                std::function<void(int)> on_exit);

  // Creates the window `label`, as the desktop shell does from its settings.
  void create_window(std::string label, std::string url);
  std::optional<HeadlessWindow> window(std::string_view label) const;

  // Scripted answers for message boxes, taken in order; when none is left, the box is
  // answered with `default_answer`.
  void script_message_box_answers(std::deque<bool> answers, bool default_answer);
  std::vector<MessageBoxSpec> message_boxes_shown() const;

  // The tray as built: item ids and texts in order ("-" for a separator), and a way to choose.
  std::vector<std::pair<std::string, std::string>> tray_items() const;
  bool tray_built() const;
  void choose_tray_item(const std::string& id);
  void tray_icon_event(const TrayIconEvent& event);
  // Whether the desktop has a tray host to show the icon once the tray is built (it has at first).
  void set_tray_host(bool present);
  std::vector<std::string> opened_targets() const;

  bool has_window(std::string_view label) const override;
  Status hide_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status navigate_window(std::string_view label, std::string_view url) override;
  std::string app_origin() const override { return origin_; }
  void set_app_origin(std::string origin) { origin_ = std::move(origin); }
  void exit(int code) override;
  void restart() override;
  void show_message_box(MessageBoxSpec spec, std::function<void(bool)> on_closed) override;
  Status open_with_system(std::string_view target) override;
  std::expected<std::shared_ptr<MenuItem>, std::string> make_menu_item(std::string_view id,
                                                                       std::string_view text,
                                                                       bool enabled) override;
  std::expected<Separator, std::string> make_separator() override;
  std::expected<std::shared_ptr<Menu>, std::string> make_menu(std::vector<MenuEntry> entries) override;
  Status build_tray(TrayOptions options) override;
  bool tray_icon_shown() const override;
  void deliver(std::string_view label, std::uint64_t handle, const Json& data) override;

  // Asks the window-event hook about a close request; true when the window closed.
  bool request_close(const std::string& label);

 protected:
  void on_event_emitted(std::string_view event, const Json& payload) override;

 private:
  Status with_window(std::string_view label, const std::function<void(HeadlessWindow&)>& change);

  std::function<void(const Json&)> sink_;
  std::function<void(int)> on_exit_;
  std::string origin_ = "http://tessivane.localhost";
  mutable std::mutex mutex_;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::deque<bool> box_answers_;
  bool box_default_ = false;
  std::vector<MessageBoxSpec> boxes_;
  std::vector<std::string> opened_;
  std::optional<TrayOptions> tray_;
  bool tray_host_ = true;
};

}  // namespace tessivane::shell

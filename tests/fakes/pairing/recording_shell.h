#pragma once
// A shell for pairing tests: it records every emitted event (and can refuse them) and does
// nothing else.

#include "shell/shell.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessivane::fakes {

class RecordingShell : public shell::Shell {
 public:
  struct Event {
    std::string name;
    shell::Json payload;
  };

  // While the reason is non-empty, every emit_all returns it as an error and records nothing.
  // Setting an empty reason lets events through again.
  void refuse_events(std::string reason) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  // The first event called `name`, waiting up to `limit` for it.
  std::optional<Event> wait_for(const std::string& name, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    auto find = [&] { return std::find_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; }); };
    // The predicate checks under the lock, so an event emitted before the call is found at once;
    // nullopt comes back after limit without a match. find runs again because the predicate's
    // iterator is not kept.
    if (!changed_.wait_for(lock, limit, [&] { return find() != events_.end(); })) return std::nullopt;
    return *find();
  }

  // Notifying under the same lock that wait_for waits on means a waiter cannot miss the push.
  shell::Status emit_all(std::string_view event, const shell::Json& payload) override {
    std::lock_guard lock(mutex_);
    if (!refusal_.empty()) return std::unexpected(refusal_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
    return {};
  }

  bool has_window(std::string_view) const override { return true; }
  shell::Status hide_window(std::string_view) override { return {}; }
  shell::Status show_window(std::string_view) override { return {}; }
  shell::Status minimize_window(std::string_view) override { return {}; }
  shell::Status unminimize_window(std::string_view) override { return {}; }
  shell::Status focus_window(std::string_view) override { return {}; }
  shell::Status navigate_window(std::string_view, std::string_view) override { return {}; }
  std::string app_origin() const override { return "http://tessivane.localhost"; }
  void exit(int) override {}
  void restart() override {}
  // Calls done at once with false, so code asking for confirmation always takes the declined path.
  void show_message_box(shell::MessageBoxSpec, std::function<void(bool)> done) override { done(false); }
  shell::Status open_with_system(std::string_view) override { return {}; }
  std::expected<std::shared_ptr<shell::MenuItem>, std::string> make_menu_item(std::string_view, std::string_view,
                                                                             bool) override {
    // Creating menus and menu items fails, so tray menu code takes its error path even though
    // build_tray succeeds.
    return std::unexpected(std::string("no tray"));
  }
  std::expected<shell::Separator, std::string> make_separator() override { return shell::Separator{}; }
  std::expected<std::shared_ptr<shell::Menu>, std::string> make_menu(std::vector<shell::MenuEntry>) override {
    return std::unexpected(std::string("no tray"));
  }
  shell::Status build_tray(shell::TrayOptions) override { return {}; }
  bool tray_icon_shown() const override { return true; }
  std::optional<shell::Icon> default_window_icon() const override { return std::nullopt; }

 private:
  // Mutable so the const readers can lock it and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string refusal_;
  std::vector<Event> events_;
};

}  // namespace tessivane::fakes

/*
 * Implements the shell's platform half without any display: windows are map entries keyed by label
 * that hold visibility, minimize, focus and URL flags, the tray is the stored TrayOptions, and
 * message boxes take their answers from a queue. One mutex guards the windows, the scripted
 * answers, the shown boxes, the opened targets and the tray state. Hooks and callbacks are copied
 * out under that mutex and called only after it is released. Page deliveries, emitted events and
 * shown message boxes all reach the single sink as JSON objects, while exit and restart go to the
 * exit callback. Tests drive this state through create_window, the tray methods and request_close,
 * and read it back through the getters.
 */
#include "shell/headless/headless_shell.h"

#include <thread>

namespace tessivane::shell {

namespace {

// Keeps its text behind its own mutex, so tray_items can read the text while another thread calls
// set_text.
class HeadlessMenuItem : public MenuItem {
 public:
  HeadlessMenuItem(std::string id, std::string text) : id_(std::move(id)), text_(std::move(text)) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
    return {};
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
};

// Only keeps the entries. tray_items casts the tray's menu to this type, so a tray built on this
// shell must use a menu from make_menu.
class HeadlessMenu : public Menu {
 public:
  explicit HeadlessMenu(std::vector<MenuEntry> entries) : entries(std::move(entries)) {}
  std::vector<MenuEntry> entries;
};

}  // namespace

HeadlessShell::HeadlessShell(ShellConfig config, std::function<void(const Json&)> sink,
                             std::function<void(int)> on_exit)
    : ShellCore(std::move(config)), sink_(std::move(sink)), on_exit_(std::move(on_exit)) {}

void HeadlessShell::create_window(std::string label, std::string url) {
  std::lock_guard lock(mutex_);
  // Replaces any window already under that label, resetting it to visible, not minimized and not
  // focused.
  windows_[std::move(label)] = HeadlessWindow{.url = std::move(url)};
}

// Returns a copy, so the caller gets a snapshot that later changes do not affect.
std::optional<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Runs `change` while holding the shell's mutex, so `change` must not call back into the shell. An
// unknown label fails with its text and changes nothing.
Status HeadlessShell::with_window(std::string_view label,
                                  const std::function<void(HeadlessWindow&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
  change(it->second);
  return {};
}

bool HeadlessShell::has_window(std::string_view label) const { return window(label).has_value(); }
Status HeadlessShell::hide_window(std::string_view label) {
  // Hiding also drops focus, and show_window does not restore it.
  return with_window(label, [](HeadlessWindow& w) { w.visible = false, w.focused = false; });
}
Status HeadlessShell::show_window(std::string_view label) {
  return with_window(label, [](HeadlessWindow& w) { w.visible = true; });
}
Status HeadlessShell::minimize_window(std::string_view label) {
  return with_window(label, [](HeadlessWindow& w) {
    w.minimized = true;
    w.focused = false;
  });
}
Status HeadlessShell::unminimize_window(std::string_view label) {
  return with_window(label, [](HeadlessWindow& w) { w.minimized = false; });
}
Status HeadlessShell::focus_window(std::string_view label) {
  return with_window(label, [](HeadlessWindow& w) { w.focused = true; });
}
Status HeadlessShell::navigate_window(std::string_view label, std::string_view url) {
  return with_window(label, [&](HeadlessWindow& w) { w.url = std::string(url); });
}

// Without an exit callback, both exit and restart do nothing.
void HeadlessShell::exit(int code) {
  if (on_exit_) on_exit_(code);
}
void HeadlessShell::restart() {
  // A restart reaches the exit callback as code -1.
  if (on_exit_) on_exit_(-1);
}

void HeadlessShell::script_message_box_answers(std::deque<bool> answers, bool default_answer) {
  std::lock_guard lock(mutex_);
  box_answers_ = std::move(answers);
  box_default_ = default_answer;
}

std::vector<MessageBoxSpec> HeadlessShell::message_boxes_shown() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

void HeadlessShell::show_message_box(MessageBoxSpec spec, std::function<void(bool)> on_closed) {
  bool answer;
  {
    std::lock_guard lock(mutex_);
    // Takes the front scripted answer, or the default once the queue is empty. For example, after
    // script_message_box_answers({true}, false), the first box answers true and every later box
    // answers false.
    answer = box_answers_.empty() ? box_default_ : box_answers_.front();
    if (!box_answers_.empty()) box_answers_.pop_front();
    boxes_.push_back(spec);
  }
  // The sink call and the answer both run outside the lock, so either of them may call back into
  // the shell.
  if (sink_) sink_(Json{{"message_box", {{"title", spec.title}, {"text", spec.text}}}});
  // Answered from another thread, like a native box that the user closes later.
  std::thread([on_closed = std::move(on_closed), answer] {
    // Each box gets its own detached thread, so the callbacks of several boxes may run in any
    // order.
    if (on_closed) on_closed(answer);
  }).detach();
}

Status HeadlessShell::open_with_system(std::string_view target) {
  std::lock_guard lock(mutex_);
  // Only records the target; nothing is opened.
  opened_.emplace_back(target);
  return {};
}

std::vector<std::string> HeadlessShell::opened_targets() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::expected<std::shared_ptr<MenuItem>, std::string> HeadlessShell::make_menu_item(
    std::string_view id, std::string_view text, bool /*enabled*/) {
  return std::make_shared<HeadlessMenuItem>(std::string(id), std::string(text));
}

std::expected<Separator, std::string> HeadlessShell::make_separator() { return Separator{}; }

std::expected<std::shared_ptr<Menu>, std::string> HeadlessShell::make_menu(
    std::vector<MenuEntry> entries) {
  return std::make_shared<HeadlessMenu>(std::move(entries));
}

Status HeadlessShell::build_tray(TrayOptions options) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(options);
  return {};
}

bool HeadlessShell::tray_icon_shown() const {
  std::lock_guard lock(mutex_);
  // The icon counts as shown only when a tray has been built and the tray host flag, which starts
  // true, is set.
  return tray_.has_value() && tray_host_;
}

void HeadlessShell::set_tray_host(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}

bool HeadlessShell::tray_built() const {
  std::lock_guard lock(mutex_);
  return tray_.has_value();
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::tray_items() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> items;
  // Without a tray or a tray menu the list is empty. Each separator appears as the pair ("-", "").
  if (!tray_ || !tray_->menu) return items;
  for (const auto& entry : static_cast<HeadlessMenu&>(*tray_->menu).entries) {
    if (auto item = std::get_if<std::shared_ptr<MenuItem>>(&entry))
      items.emplace_back((*item)->id(), static_cast<HeadlessMenuItem&>(**item).text());
    else
      items.emplace_back("-", "");
  }
  return items;
}

void HeadlessShell::choose_tray_item(const std::string& id) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied out so it runs without the lock, which lets it rebuild the tray or act on
    // windows.
    if (tray_) hook = tray_->on_menu;
  }
  if (hook) hook(id);
}

void HeadlessShell::tray_icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (tray_) hook = tray_->on_icon;
  }
  if (hook) hook(event);
}

void HeadlessShell::deliver(std::string_view /*label*/, std::uint64_t handle, const Json& data) {
  // A delivery becomes {"callback": handle, "data": data}. The label is not used, so the
  // deliveries of every window share the one stream.
  if (sink_) sink_(Json{{"callback", handle}, {"data", data}});
}

void HeadlessShell::on_event_emitted(std::string_view event, const Json& payload) {
  // An event becomes {"event": name, "payload": payload} in the same stream.
  if (sink_) sink_(Json{{"event", event}, {"payload", payload}});
}

bool HeadlessShell::request_close(const std::string& label) {
  // Without a window-event hook the close is allowed, and the hook is asked before the lock is
  // taken. A refused close keeps the window and returns false. An allowed close erases the label
  // and returns true even when no such window existed.
  auto decision = hooks().window_event ? hooks().window_event(label, WindowEvent::close_requested)
                                       : CloseDecision::allow;
  if (decision == CloseDecision::refuse) return false;
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  return true;
}

}  // namespace tessivane::shell

#pragma once
// What every shell shares: the entry of every page call (permission check for shell commands,
// the panel's command handler for the rest), the shell's own command groups, the registry of
// event listeners, channels, the managed application state and the application hooks.
// A concrete shell supplies windows, the tray, message boxes and `deliver`.

#include "shell/acl.h"
#include "shell/asset_table.h"
#include "shell/shell.h"

#include <any>
#include <map>
#include <mutex>
#include <typeindex>

namespace tessivane::shell {

// What the shell needs of the application context.
struct ShellConfig {
  const PermissionTable* permissions = nullptr;
  const AssetTable* assets = nullptr;
  std::string version;      // answered by "plugin:app|version"
  std::string csp;          // the configured content security policy
  std::optional<Icon> default_icon;
  Json plugins;             // the configuration's settings entry of each plugin, by name ("updater")
};

struct Hooks {
  // The panel's command handler: true when it recognised the call's name (it then owns the
  // answer), false otherwise.
  std::function<bool(Call&)> command_handler;
  // Called for every event of every window; decides on close requests.
  std::function<CloseDecision(std::string_view label, WindowEvent event)> window_event;
  // Called once, when the event loop is ready and the windows exist.
  std::function<Status()> setup;
};

// A progress channel handed to a command as "__CHANNEL__:<handle>".
class Channel {
 public:
  static std::optional<Channel> parse(const Json& arg, std::string window_label);
  void send(class ShellCore& shell, const Json& message);
  void close(class ShellCore& shell);

 private:
  Channel(std::uint64_t handle, std::string label) : handle_(handle), label_(std::move(label)) {}
  std::uint64_t handle_;
  std::string label_;
  std::uint64_t next_index_ = 0;
};

class ShellCore : public Shell {
 public:
  // A command group of the shell ("app", "event", "updater", ...): answers the call itself and
  // returns true, or returns false for a command it does not know.
  using PluginHandler = std::function<bool(std::string_view command, Call& call)>;

  explicit ShellCore(ShellConfig config);

  void set_hooks(Hooks hooks);
  const Hooks& hooks() const { return hooks_; }
  const ShellConfig& config() const { return config_; }
  void register_plugin(std::string group, PluginHandler handler);

  // The entry of every call from a page.
  void invoke(Call call);

  Status emit_all(std::string_view event, const Json& payload) override;
  std::optional<Icon> default_window_icon() const override { return config_.default_icon; }

  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    managed_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    return it == managed_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Hands `data` to the page's callback `handle` in window `label`. Any thread may call it.
  virtual void deliver(std::string_view label, std::uint64_t handle, const Json& data) = 0;

 protected:
  // Every emitted event, for shells that also expose a raw event stream.
  virtual void on_event_emitted(std::string_view /*event*/, const Json& /*payload*/) {}

 private:
  struct Listener {
    std::string event;
    std::string label;
    std::uint64_t handle;
  };
  bool handle_core_plugin(std::string_view group, std::string_view command, Call& call);
  void listen(Call& call);
  void unlisten(Call& call);

  ShellConfig config_;
  Hooks hooks_;
  mutable std::mutex mutex_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::type_index, std::any> managed_;
};

// "Command " + name + " not found".
std::string not_found_error(std::string_view name);

}  // namespace tessivane::shell

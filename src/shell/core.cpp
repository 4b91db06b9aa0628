/*
 * Dispatches every page call and keeps the event listener registry. invoke sends names that are
 * not plugin commands to the panel's command handler; plugin commands pass the permission check,
 * are split into group and command, and go first to the built-in groups (app, event, shell,
 * process), then to a handler registered for the group. listen and unlisten fill the listener map
 * under mutex_, which emit_all copies before delivering each event through the shell's deliver.
 * Channel wraps a page callback handle and numbers each message it sends.
 */
#include "shell/core.h"

#include <charconv>

namespace tessivane::shell {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Only non-negative integers are handles: 7 gives 7, while -1, 7.5 and "7" give nullopt.
std::optional<std::uint64_t> read_handle(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}
}  // namespace

std::string not_found_error(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Only the prefix followed by decimal digits alone is accepted: "__CHANNEL__:42" gives handle 42,
// while "__CHANNEL__:", "__CHANNEL__:4x" and numbers beyond 64 bits are rejected.
std::optional<Channel> Channel::parse(const Json& arg, std::string window_label) {
  if (!arg.is_string()) return std::nullopt;
  auto text = arg.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::uint64_t handle = 0;
  auto digits = std::string_view(text).substr(kChannelPrefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), handle);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return Channel(handle, std::move(window_label));
}

void Channel::send(ShellCore& shell, const Json& message) {
  // Each message takes the next index, starting at 0.
  shell.deliver(label_, handle_, Json{{"index", next_index_++}, {"message", message}});
}

void Channel::close(ShellCore& shell) {
  // The end marker carries the next index without consuming it, so two sends use 0 and 1 and close
  // sends 2.
  shell.deliver(label_, handle_, Json{{"index", next_index_}, {"end", true}});
}

ShellCore::ShellCore(ShellConfig config) : config_(std::move(config)) {}

void ShellCore::set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

void ShellCore::register_plugin(std::string group, PluginHandler handler) {
  std::lock_guard lock(mutex_);
  // A later registration for the same group replaces the earlier handler.
  plugins_[std::move(group)] = std::move(handler);
}

void ShellCore::invoke(Call call) {
  if (!is_plugin_command(call.name)) {
    // A handler that returns true owns the answer; with no handler, or with false, the call is
    // rejected as not found.
    bool known = hooks_.command_handler && hooks_.command_handler(call);
    if (!known) call.responder.answer(std::unexpected(not_found_error(call.name)));
    return;
  }
  // With a permission table, every plugin command except the channel fetch command is checked
  // against window label, origin and page URL; without one, every plugin command is refused, the
  // fetch command included.
  if (call.name != kChannelFetchCommand && config_.permissions) {
    auto allowed = check_plugin_call(*config_.permissions, call.name, call.window_label,
                                     call.local_origin, call.page_url);
    if (!allowed) {
      call.responder.answer(std::unexpected(allowed.error()));
      return;
    }
  } else if (!config_.permissions) {
    call.responder.answer(std::unexpected(not_allowed_error(call.name)));
    return;
  }
  // After the prefix, "event|listen" gives group "event" and command "listen"; a rest without '|'
  // becomes the group with an empty command.
  auto rest = std::string_view(call.name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  auto group = rest.substr(0, bar);
  auto command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  // Built-in groups win only for the commands they know; any other command of the same group still
  // reaches a registered handler.
  if (handle_core_plugin(group, command, call)) return;
  PluginHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and run after release, so it can call register_plugin
    // or reach listen without deadlocking on mutex_.
    if (auto it = plugins_.find(group); it != plugins_.end()) handler = it->second;
  }
  if (!handler || !handler(command, call))
    call.responder.answer(std::unexpected(not_found_error(call.name)));
}

bool ShellCore::handle_core_plugin(std::string_view group, std::string_view command, Call& call) {
  if (group == "app" && command == "version") {
    call.responder.answer(Json(config_.version));
  } else if (group == "event" && command == "listen") {
    listen(call);
  } else if (group == "event" && command == "unlisten") {
    unlisten(call);
  } else if (group == "shell" && command == "open") {
    const auto& path = call.args.contains("path") ? call.args["path"] : Json();
    if (!path.is_string()) {
      call.responder.answer(std::unexpected("invalid args `path` for command `open`: expected a string"));
    } else if (!open_target_allowed(path.get<std::string>())) {
      call.responder.answer(std::unexpected("Refused to open " + path.get<std::string>() + ": only mailto:, tel: and web addresses can be opened"));
    } else {
      auto opened = open_with_system(path.get<std::string>());
      call.responder.answer(opened ? Answer(Json()) : Answer(std::unexpected(opened.error())));
    }
  } else if (group == "process" && command == "restart") {
    restart();
    call.responder.answer(Json());
  } else {
    return false;
  }
  return true;
}

void ShellCore::listen(Call& call) {
  const auto& args = call.args;
  // The event must be a string and handler a non-negative integer callback handle, or the call is
  // rejected.
  auto handle = args.contains("handler") ? read_handle(args["handler"]) : std::nullopt;
  if (!args.contains("event") || !args["event"].is_string() || !handle) {
    call.responder.answer(std::unexpected("invalid args for command `listen`: expected `event` and `handler`"));
    return;
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow; the answered id is what the page later passes to unlisten.
    id = next_listener_id_++;
    listeners_[id] = Listener{args["event"].get<std::string>(), call.window_label, *handle};
  }
  call.responder.answer(Json(id));
}

void ShellCore::unlisten(Call& call) {
  auto id = call.args.contains("eventId") ? read_handle(call.args["eventId"]) : std::nullopt;
  if (!id) {
    call.responder.answer(std::unexpected("invalid args for command `unlisten`: expected `eventId`"));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // An unknown id is a no-op, and the call still succeeds.
    listeners_.erase(*id);
  }
  call.responder.answer(Json());
}

Status ShellCore::emit_all(std::string_view event, const Json& payload) {
  std::vector<std::pair<std::uint64_t, Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    // Matching listeners are copied under the lock and delivered to after release, so deliver
    // never runs while the map is held or iterated.
    for (const auto& [id, l] : listeners_)
      if (l.event == event) targets.emplace_back(id, l);
  }
  // This runs on every emit, even when no listener matches.
  on_event_emitted(event, payload);
  for (const auto& [id, l] : targets)
    deliver(l.label, l.handle, Json{{"event", event}, {"id", id}, {"payload", payload}});
  // Always succeeds; per-window delivery results are not reported.
  return {};
}

}  // namespace tessivane::shell

/*
 * Provides the page-side bridge script and the text formats that cross between it and the GTK
 * shell. The script posts each call as a {"cmd", "args"} JSON text to the message handler;
 * parse_ipc_message checks that text into an IpcMessage, encode_answer turns the command's result
 * into the {"ok"} or {"error"} reply the script unpacks into a promise, and delivery_script builds
 * the script that runs a registered page callback with event or channel data.
 */
#include "shell/gtk/bridge.h"

namespace tessivane::shell::gtk {

namespace {

// Every answer arrives as a JSON text, so a rejection always carries the command's error text
// unchanged, whatever the web view does with native error objects.
constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__TESSIVANE__) return;
  const port = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tessivane;
  const callbacks = new Map();
  let nextHandle = 1;
  const asText = (e) => (typeof e === 'string' ? e
      : String(e && e.message !== undefined ? e.message : e));
  const bridge = {
    invoke(cmd, args) {
      if (!port) return Promise.reject('The shell bridge is not available');
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(asText(e));
      }
      return port.postMessage(message).then((text) => {
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
        return answer.ok;
      }, (e) => { throw asText(e); });
    },
    registerCallback(fn) {
      const handle = nextHandle++;
      callbacks.set(handle, fn);
      return handle;
    },
    unregisterCallback(handle) {
      callbacks.delete(handle);
    },
    deliver(handle, data) {
      const fn = callbacks.get(handle);
      if (fn) fn(data);
    },
  };
  Object.defineProperty(window, '__TESSIVANE__', {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

std::string ascii_json(const Json& value) {
  // Compact output with every non-ASCII character escaped, and invalid UTF-8 replaced instead of
  // throwing.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  // Parsing runs without exceptions: malformed text yields a discarded value, which is checked
  // next.
  auto message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected("Invalid IPC message: not a JSON object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected("Invalid IPC message: `cmd` must be a string");
  auto args = message.find("args");
  // Missing or null args become an empty object, matching the script's default for undefined args.
  if (args == message.end() || args->is_null()) return IpcMessage{cmd->get<std::string>(), Json::object()};
  // Arrays, strings and numbers as args are rejected.
  if (!args->is_object()) return std::unexpected("Invalid IPC message: `args` must be an object");
  return IpcMessage{cmd->get<std::string>(), std::move(*args)};
}

std::string encode_answer(const Answer& answer) {
  // The error text travels as a JSON string, which the script throws unchanged as the rejection.
  return answer ? ascii_json(Json{{"ok", *answer}}) : ascii_json(Json{{"error", answer.error()}});
}

std::string delivery_script(std::uint64_t handle, const Json& data) {
  // The guard makes the script do nothing on a page without the bridge, and the bridge's deliver
  // ignores handles it no longer holds.
  return "window.__TESSIVANE__ && window.__TESSIVANE__.deliver(" + std::to_string(handle) + ", " +
         ascii_json(data) + ");";
}

}  // namespace tessivane::shell::gtk

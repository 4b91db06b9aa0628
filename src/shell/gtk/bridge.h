#pragma once
// The page's side of the shell: the script that defines window.__TESSIVANE__ before any page
// script runs, and the texts that travel between it and the shell.

#include "shell/call.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessivane::shell::gtk {

// Name of the script message handler the bridge posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kIpcHandlerName = "tessivane";

// The bridge, injected at document start into the top frame of pages of the application origin.
std::string_view bridge_script();

struct IpcMessage {
  std::string cmd;
  Json args;
};

// One call as the bridge posts it: the JSON text {"cmd": NAME, "args": OBJECT}.
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

// The reply text the bridge turns back into a resolved or rejected promise:
// {"ok": VALUE} or {"error": TEXT}. Pure ASCII, so it survives any transport.
std::string encode_answer(const Answer& answer);

// A script that hands `data` to the page's callback `handle`. The data is written as ASCII-only
// JSON (every other character escaped, invalid UTF-8 replaced), which is a valid script literal.
std::string delivery_script(std::uint64_t handle, const Json& data);

}  // namespace tessivane::shell::gtk

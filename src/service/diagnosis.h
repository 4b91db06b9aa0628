#pragma once
// Turns what a service that died at start-up left on its standard error into one message.

#include <optional>
#include <string>
#include <string_view>

namespace tessivane::service {

// Drops terminal escape sequences (CSI sequences whole, a lone ESC alone).
std::string strip_ansi(std::string_view text);

// The first line that is not blank and starts neither with "at " nor with "Bun v" (stack
// frames and the runtime's banner), or nullopt.
std::optional<std::string> first_error_line(std::string_view text);

// The error text of a start whose service exited right after writing its PID file, from the
// stderr log's text (nullopt: it could not be read).
std::string immediate_exit_text(const std::optional<std::string>& stderr_log);

}  // namespace tessivane::service

#pragma once
// The last lines of the service's log, read from at most its last 32,768 bytes.

#include "core/settings.h"
#include "diagnostics/log_lines.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::diagnostics {

inline constexpr std::uint64_t kLogTailWindow = 32'768;

// service.log in the data folder's logs, else the newest "tessivane-*" there, else the newest
// "tessivane-*" in the logs folder beside the panel.
std::optional<std::filesystem::path> choose_log_file(const Settings& settings);

// The last `lines` lines of `file`'s tail window (a vanished file gives none). A file that ends
// before the size it had when opened is read again from its new end (read_with_one_reread).
std::expected<std::vector<std::string>, std::string> read_log_tail(const std::filesystem::path& file,
                                                                   std::uint64_t lines,
                                                                   const PieceReader& read = platform::read_some_at);

std::expected<std::vector<std::string>, std::string> read_log_file(const Settings& settings,
                                                                   std::uint64_t lines);

}  // namespace tessivane::diagnostics

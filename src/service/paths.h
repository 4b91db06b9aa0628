#pragma once
// Where the service's files live (beside the panel) and how its loopback API is addressed.

#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::service {

inline constexpr std::string_view kPidFileName = "tessivane.pid";
inline constexpr std::string_view kLauncherName = "tessivane-service-hidden.sh";
inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kStderrLogName = "service-stderr.log";

// A PID is at most ten digits; the bound leaves room for any white space around it.
inline constexpr std::size_t kPidFileReadLimit = 64;

// The panel executable's folder, or "Failed to get exe path: ..." / "Failed to get exe directory".
std::expected<std::filesystem::path, std::string> exe_dir(const Settings& settings);

std::expected<std::filesystem::path, std::string> pid_file_path(const Settings& settings);

// "http://<service_host>:<service_port><path>".
std::string service_url(const Settings& settings, std::string_view path);

// Parses PID file text: surrounding white space ignored, one leading "+" accepted, unsigned
// 32-bit decimal. The error is the parser's description.
std::expected<std::uint32_t, std::string> parse_pid(std::string_view text);

// No file: nullopt. Errors: exe_dir's, "Failed to read PID file: ...", "Invalid PID in file: ...".
std::expected<std::optional<std::uint32_t>, std::string> read_pid_file(const Settings& settings);

// A missing file counts as removed.
std::expected<void, std::string> remove_pid_file(const Settings& settings);

}  // namespace tessivane::service

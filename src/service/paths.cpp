/*
 * Derives each service file location from the running panel executable's folder, and reads and
 * deletes the PID file there. read_pid_file separates a missing file (an empty optional) from a
 * read or parse failure (an error). remove_pid_file treats a missing file as success, so callers
 * can clear stale files without checking first.
 */
#include "service/paths.h"

#include "core/text.h"
#include "platform/files.h"


namespace tessivane::service {

std::expected<std::filesystem::path, std::string> exe_dir(const Settings& settings) {
  auto exe = settings.running_exe();
  if (!exe) return std::unexpected("Failed to get exe path: " + exe.error());
  std::filesystem::path dir = exe->parent_path();
  // A bare file name has no parent; an empty folder would make every derived path relative to the
  // working directory.
  if (dir.empty()) return std::unexpected(std::string("Failed to get exe directory"));
  return dir;
}

std::expected<std::filesystem::path, std::string> pid_file_path(const Settings& settings) {
  auto dir = exe_dir(settings);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kPidFileName;
}

std::string service_url(const Settings& settings, std::string_view path) {
  return "http://" + settings.service_host + ":" + std::to_string(settings.service_port) +
         std::string(path);
}

std::expected<std::uint32_t, std::string> parse_pid(std::string_view text) {
  std::string_view digits = text::trim(text);
  if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  // Only one '+' is accepted; a lone '+' or any '-' is an invalid digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next ×10+9 and the
    // 64-bit sum cannot wrap: "4294967296" fails on its last digit.
    if (value > UINT32_MAX)
      return std::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::optional<std::uint32_t>, std::string> read_pid_file(const Settings& settings) {
  auto path = pid_file_path(settings);
  if (!path) return std::unexpected(path.error());
  auto text = platform::read_text_file(*path, kPidFileReadLimit);
  if (!text) {
    // A missing file is the normal not-running case, not an error.
    if (text.error().not_found()) return std::optional<std::uint32_t>{};
    return std::unexpected("Failed to read PID file: " + text.error().message);
  }
  auto pid = parse_pid(*text);
  if (!pid) return std::unexpected("Invalid PID in file: " + pid.error());
  return std::optional<std::uint32_t>{*pid};
}

std::expected<void, std::string> remove_pid_file(const Settings& settings) {
  auto path = pid_file_path(settings);
  if (!path) return std::unexpected(path.error());
  auto removed = platform::remove_file(*path);
  if (!removed && !removed.error().not_found())
    return std::unexpected("Failed to remove PID file: " + removed.error().message);
  return {};
}

}  // namespace tessivane::service

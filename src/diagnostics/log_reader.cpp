#include "diagnostics/log_reader.h"

#include "core/text.h"
#include "diagnostics/file_choice.h"
#include "diagnostics/log_lines.h"
#include "platform/files.h"

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view cause) { return "Failed to read log file: " + std::string(cause); }

struct Tail {
  std::string bytes;
  bool cut = false;  // reading started inside the file: the first line is a fragment
};

// The service may be writing (or replacing) the file meanwhile; at most the window is read.
std::expected<Tail, std::string> read_tail_bytes(const platform::RegularFile& file) {
  Tail tail;
  std::uint64_t offset = 0;
  if (file.size() > kLogTailWindow) {
    offset = file.size() - kLogTailWindow;
    tail.cut = true;
  }
  auto bytes = platform::read_at(file, offset, kLogTailWindow);
  if (!bytes) return std::unexpected(failure(bytes.error().message));
  tail.bytes = std::move(*bytes);
  return tail;
}

// A window that starts inside a multi-byte character begins with its continuation bytes; they
// belong to the fragment line that is dropped anyway.
std::string_view skip_cut_character(std::string_view bytes) {
  std::size_t skip = 0;
  while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
  return bytes.substr(skip);
}

}  // namespace

std::optional<fs::path> choose_log_file(const Settings& settings) {
  if (auto data = data_folder(settings)) {
    fs::path logs = *data / "logs";
    std::error_code ec;
    auto status = fs::status(logs / "service.log", ec);
    if (!ec && fs::exists(status)) return logs / "service.log";
    if (auto newest = newest_matching_entry(logs, is_service_log_file)) return newest;
  }
  fs::path exe_dir = settings.exe_path.parent_path();
  if (settings.exe_path.empty() || exe_dir.empty()) return std::nullopt;
  return newest_matching_entry(exe_dir / "logs", is_service_log_file);
}

std::expected<std::vector<std::string>, std::string> read_log_tail(const fs::path& file, std::uint64_t lines) {
  auto opened = platform::open_regular_file(file);
  if (!opened) {
    if (opened.error().not_found()) return std::vector<std::string>{};
    return std::unexpected(failure(opened.error().message));
  }
  auto tail = read_tail_bytes(*opened);
  if (!tail) return std::unexpected(tail.error());
  std::string_view text = tail->cut ? skip_cut_character(tail->bytes) : std::string_view(tail->bytes);
  if (!text::is_valid_utf8(text)) return std::unexpected(failure("stream did not contain valid UTF-8"));
  auto all = split_log_lines(text);
  std::size_t first = tail->cut && !all.empty() ? 1 : 0;
  std::size_t available = all.size() - first;
  if (lines < available) first += available - static_cast<std::size_t>(lines);
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

std::expected<std::vector<std::string>, std::string> read_log_file(const Settings& settings,
                                                                   std::uint64_t lines) {
  auto file = choose_log_file(settings);
  if (!file) return std::vector<std::string>{};
  return read_log_tail(*file, lines);
}

}  // namespace tessivane::diagnostics

/*
 * Finds the service's log and answers its last lines from a fixed tail window. read_log_tail opens
 * the file, then read_with_one_reread runs a pass that reads the window ending at the file's size
 * and checks it for UTF-8. When the file shrank, the pass answers nullopt so that the file is read
 * again up to its new size. The accepted window is split into lines; a leading fragment is dropped
 * and only the requested count is kept. read_log_file joins this to choose_log_file's pick.
 */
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

// The window before `end`, or nullopt when the file ends before `end`. The service may be
// writing the file meanwhile; at most the window is read.
std::expected<std::optional<Tail>, platform::FileError> read_tail_bytes(const platform::RegularFile& file,
                                                                        std::uint64_t end, const PieceReader& read) {
  Tail tail;
  std::uint64_t offset = 0;
  // Example: a 100,000-byte file gives a window from 67,232 with cut set, while a file of 32,768
  // bytes or less is read from 0 and nothing is cut.
  if (end > kLogTailWindow) {
    offset = end - kLogTailWindow;
    tail.cut = true;
  }
  tail.bytes.resize(kLogTailWindow);
  std::size_t have = 0;
  // A read may return fewer bytes than asked, so this loops until the window is full or a read
  // returns 0 at the file's end.
  while (have < tail.bytes.size()) {
    auto got = read(file, offset + have, std::span(tail.bytes).subspan(have));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    have += *got;
  }
  tail.bytes.resize(have);
  // Fewer bytes than reach `end` mean the file shrank; nullopt lets read_with_one_reread read it
  // again.
  if (offset + have < end) return std::nullopt;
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
    // service.log is taken whenever its status can be read and it exists, whatever its type; only
    // without it are the names searched.
    if (!ec && fs::exists(status)) return logs / "service.log";
    if (auto newest = newest_matching_entry(logs, is_service_log_file)) return newest;
  }
  fs::path exe_dir = settings.exe_path.parent_path();
  // An empty exe path, or one with no parent, gives no log rather than a folder relative to the
  // working directory.
  if (settings.exe_path.empty() || exe_dir.empty()) return std::nullopt;
  return newest_matching_entry(exe_dir / "logs", is_service_log_file);
}

std::expected<std::vector<std::string>, std::string> read_log_tail(const fs::path& file, std::uint64_t lines,
                                                                   const PieceReader& read) {
  auto opened = platform::open_regular_file(file);
  if (!opened) {
    // A file that is not there is no error: it simply gives no lines.
    if (opened.error().not_found()) return std::vector<std::string>{};
    return std::unexpected(failure(opened.error().message));
  }
  auto pass = [&](std::uint64_t end) -> std::expected<std::optional<Tail>, platform::FileError> {
    auto tail = read_tail_bytes(*opened, end, read);
    if (!tail || !*tail) return tail;
    std::string_view text = (*tail)->cut ? skip_cut_character((*tail)->bytes) : std::string_view((*tail)->bytes);
    if (text::is_valid_utf8(text)) return tail;
    // Invalid UTF-8 is blamed on a shrink only when the file is now shorter than the size read up
    // to; then the pass asks for a reread instead of failing.
    if (shrank_below(*opened, end)) return std::nullopt;
    return std::unexpected(platform::FileError{EILSEQ, "stream did not contain valid UTF-8"});
  };
  auto tail = read_with_one_reread<Tail>(*opened, pass);
  if (!tail) return std::unexpected(failure(tail.error().message));
  // The pass checked these same bytes, so the text split here is valid UTF-8.
  std::string_view text = tail->cut ? skip_cut_character(tail->bytes) : std::string_view(tail->bytes);
  auto all = split_log_lines(text);
  // Example: a cut window of 5 lines with lines = 3 starts first at 1, so available is 4 and first
  // becomes 2, keeping the last three. With lines = 0, first reaches 5 and nothing is kept.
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

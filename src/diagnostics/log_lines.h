#pragma once
// Lines of the service's logs: the line rule, and the last or first lines of a text or of a file.
// Files are read as a stream, so a log of any size costs only the lines that are kept.

#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::diagnostics {

// Files pass through in pieces of this size.
inline constexpr std::size_t kLineReadChunk = std::size_t{256} << 10;

// The most text that a selection keeps. It equals the bound that whole-file reads had, so a file
// that fitted that bound keeps exactly its lines; only when the selected lines hold more (a line
// that never ends, say) are they cut: the last lines keep their end, the first lines their
// start, at a character boundary.
inline constexpr std::size_t kKeptTextLimit = std::size_t{32} << 20;

// Each "\n" ends a line and goes with one "\r" before it; a final "\n" opens no empty line.
std::vector<std::string_view> split_log_lines(std::string_view text);

// The last / first `n` lines of a text, joined with "\n", without a final line end.
std::string last_lines(std::string_view text, std::size_t n, std::size_t limit = kKeptTextLimit);
std::string first_lines(std::string_view text, std::size_t n, std::size_t limit = kKeptTextLimit);

// How a piece of an open file is read: platform::read_some_at, or a stand-in of a test that
// changes the file between two reads.
using PieceReader = std::function<std::expected<std::size_t, platform::FileError>(
    const platform::RegularFile&, std::uint64_t offset, std::span<char> buffer)>;

// The same of a regular file, read from start to end as it was when opened. The whole file must
// be UTF-8, also past the lines kept: otherwise the error is EILSEQ. A file that ends before the
// size it had when opened is read again as it is then (read_with_one_reread).
std::expected<std::string, platform::FileError> read_last_lines(const std::filesystem::path& file, std::size_t n,
                                                                const PieceReader& read = platform::read_some_at);
std::expected<std::string, platform::FileError> read_first_lines(const std::filesystem::path& file, std::size_t n,
                                                                 const PieceReader& read = platform::read_some_at);

// A file that ends before the size it had when opened was shrunk while it was read: by a
// rotation that empties it in place, say. What was read of it may be lines of the old text
// followed by those of the new one, or a character cut in two, so it is read again, once, up to
// the size it has then. `pass` reads the file up to the size it is given and answers nullopt when
// the file ends before that. When the second pass too finds the file ending early, the read
// fails with kShrankTwice: no lines but those the file held are ever answered.
inline constexpr std::string_view kShrankTwice = "file shrank twice while it was read";

template <class T, class Pass>
std::expected<T, platform::FileError> read_with_one_reread(const platform::RegularFile& file, Pass pass) {
  std::uint64_t size = file.size();
  for (int round = 1;; ++round) {
    std::expected<std::optional<T>, platform::FileError> read = pass(size);
    if (!read) return std::unexpected(read.error());
    if (*read) return std::move(**read);
    if (round == 2) return std::unexpected(platform::FileError{EAGAIN, std::string(kShrankTwice)});
    auto now = platform::size_now(file);
    if (!now) return std::unexpected(now.error());
    size = *now;
  }
}

// True when the file is now shorter than `size`: text that failed a check while being read up to
// `size` may then have been the shrink's doing, not the file's.
bool shrank_below(const platform::RegularFile& file, std::uint64_t size);

}  // namespace tessivane::diagnostics

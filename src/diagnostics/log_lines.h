#pragma once
// Lines of the service's logs: the line rule, and the last or first lines of a text or of a file.
// Files are read as a stream, so a log of any size costs only the lines that are kept.

#include "platform/files.h"

#include <cstddef>
#include <expected>
#include <filesystem>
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

// The same of a regular file, read from start to end as it was when opened. The whole file must
// be UTF-8, also past the lines kept: otherwise the error is EILSEQ.
std::expected<std::string, platform::FileError> read_last_lines(const std::filesystem::path& file,
                                                                std::size_t n);
std::expected<std::string, platform::FileError> read_first_lines(const std::filesystem::path& file,
                                                                 std::size_t n);

}  // namespace tessivane::diagnostics

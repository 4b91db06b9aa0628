#pragma once
// The service's configuration file `.env` beside the panel: read into a map, and rewritten
// atomically (through `.env.tmp`) with new values merged in, every other line kept.

#include "core/settings.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessivane::env {

using EnvMap = std::map<std::string, std::string>;

// The file holds a few dozen lines; a larger one is refused as unreadable rather than read.
inline constexpr std::size_t kEnvReadLimit = std::size_t{1} << 20;

std::expected<std::filesystem::path, std::string> env_file_path(const Settings& settings);

// The settings of .env text (the later of two lines with one key wins).
EnvMap parse_env_text(std::string_view text);

// The file's new text: matching setting lines replaced in place, other keys appended, CR LF.
std::string merge_env_text(std::string_view current, const EnvMap& entries);

// A missing file reads as an empty map.
std::expected<EnvMap, std::string> read_env_file(const Settings& settings);

// Refuses keys and values that hold a line break (they would turn into extra lines). Writes to
// one folder follow one another, across processes too (an exclusive lock on the folder around
// the whole read, merge and replace), so no save undoes another. A .env that is a symbolic link
// is rewritten at the link's final target, through a temporary file beside it, and stays a link.
std::expected<void, std::string> write_env_file(const Settings& settings, const EnvMap& entries);

}  // namespace tessivane::env

#pragma once
// Choosing the newest log, crash report or error file of a folder by file name alone: the
// greatest name (byte order) is the newest; file times play no part.

#include "core/settings.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::diagnostics {

// A rule on a directory entry's file name (its raw bytes; invalid UTF-8 counts as U+FFFD).
// Neither the entry's type nor its size is looked at.
using NameRule = bool (*)(std::string_view file_name);

bool is_service_log_file(std::string_view file_name);   // "tessivane-*"
bool is_crash_report_file(std::string_view file_name);  // "crash-*.json"
bool is_error_file(std::string_view file_name);         // "error-*"

// True when the entry named `a` ranks before the one named `b`: its name is the greater byte
// string (of the names' UTF-8 forms).
bool newest_name_first(std::string_view a, std::string_view b);

// The newest entry of `folder` that `rule` accepts; nullopt when there is none or the folder
// cannot be listed. Entries that cannot be read while listing are skipped.
std::optional<std::filesystem::path> newest_matching_entry(const std::filesystem::path& folder,
                                                           NameRule rule);

// The same, telling a folder that cannot be listed apart (error: the system's text).
std::expected<std::optional<std::filesystem::path>, std::string> find_newest_entry(
    const std::filesystem::path& folder, NameRule rule);

// `<data_dir>/Tessivane`, or nullopt when the data folder is not set.
std::optional<std::filesystem::path> data_folder(const Settings& settings);

}  // namespace tessivane::diagnostics

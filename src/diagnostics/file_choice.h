#pragma once
// Choosing the newest log, crash report or error file of a folder by file name alone: the
// greatest name (byte order) is the newest; file times play no part.

#include "core/settings.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tessivane::diagnostics {

using NameRule = bool (*)(const std::filesystem::directory_entry&);

bool is_service_log_file(const std::filesystem::directory_entry& entry);   // "tessivane-*"
bool is_crash_report_file(const std::filesystem::directory_entry& entry);  // "crash-*.json"
bool is_error_file(const std::filesystem::directory_entry& entry);         // "error-*"

// True when `a` ranks before `b`: its name is the greater byte string.
bool newest_name_first(const std::filesystem::directory_entry& a,
                       const std::filesystem::directory_entry& b);

// The newest entry of `folder` that `rule` accepts; nullopt when there is none or the folder
// cannot be listed.
std::optional<std::filesystem::path> newest_matching_entry(const std::filesystem::path& folder,
                                                           NameRule rule);

// The same, telling a folder that cannot be listed apart (error: the system's text).
std::expected<std::optional<std::filesystem::path>, std::string> find_newest_entry(
    const std::filesystem::path& folder, NameRule rule);

// `<data_dir>/Tessivane`, or nullopt when the data folder is not set.
std::optional<std::filesystem::path> data_folder(const Settings& settings);

}  // namespace tessivane::diagnostics

/*
 * Picks one entry of a folder by its name alone, comparing the names' UTF-8-lossy forms so that
 * the greatest name wins. find_newest_entry lists the folder once and keeps a pointer to the best
 * accepted name. newest_matching_entry turns a listing failure into the same nullopt as no match.
 * data_folder derives the application's folder from the configured data directory.
 */
#include "diagnostics/file_choice.h"

#include "core/text.h"
#include "platform/files.h"

namespace tessivane::diagnostics {

namespace fs = std::filesystem;

bool is_service_log_file(std::string_view file_name) {
  return text::utf8_lossy(file_name).starts_with("tessivane-");
}

bool is_crash_report_file(std::string_view file_name) {
  std::string name = text::utf8_lossy(file_name);
  return name.starts_with("crash-") && name.ends_with(".json");
}

bool is_error_file(std::string_view file_name) {
  return text::utf8_lossy(file_name).starts_with("error-");
}

bool newest_name_first(std::string_view a, std::string_view b) {
  return text::utf8_lossy(a) > text::utf8_lossy(b);
}

std::expected<std::optional<fs::path>, std::string> find_newest_entry(const fs::path& folder,
                                                                      NameRule rule) {
  auto names = platform::list_folder(folder);
  if (!names) return std::unexpected(names.error().message);
  const std::string* newest = nullptr;
  for (const std::string& name : *names) {
    // A name replaces the current pick only when it is strictly greater, so of names whose lossy
    // forms are equal the first one listed stays.
    if (rule(name) && (!newest || newest_name_first(name, *newest))) newest = &name;
  }
  if (!newest) return std::optional<fs::path>{};
  return std::optional<fs::path>{folder / *newest};
}

std::optional<fs::path> newest_matching_entry(const fs::path& folder, NameRule rule) {
  auto found = find_newest_entry(folder, rule);
  // A folder that cannot be listed and a folder with no match both give nullopt here; callers that
  // need the difference use find_newest_entry.
  return found ? *found : std::nullopt;
}

std::optional<fs::path> data_folder(const Settings& settings) {
  if (!settings.data_dir) return std::nullopt;
  return *settings.data_dir / "Tessivane";
}

}  // namespace tessivane::diagnostics

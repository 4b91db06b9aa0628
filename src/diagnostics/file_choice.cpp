#include "diagnostics/file_choice.h"

#include "core/text.h"

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;

std::string name_of(const fs::directory_entry& entry) {
  return text::utf8_lossy(entry.path().filename().string());
}

}  // namespace

bool is_service_log_file(const fs::directory_entry& entry) {
  return name_of(entry).starts_with("tessivane-");
}

bool is_crash_report_file(const fs::directory_entry& entry) {
  std::string name = name_of(entry);
  return name.starts_with("crash-") && name.ends_with(".json");
}

bool is_error_file(const fs::directory_entry& entry) { return name_of(entry).starts_with("error-"); }

bool newest_name_first(const fs::directory_entry& a, const fs::directory_entry& b) {
  return name_of(a) > name_of(b);
}

std::expected<std::optional<fs::path>, std::string> find_newest_entry(const fs::path& folder,
                                                                      NameRule rule) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::optional<fs::directory_entry> newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing with what was found
    if (rule(*it) && (!newest || newest_name_first(*it, *newest))) newest = *it;
  }
  if (!newest) return std::optional<fs::path>{};
  return std::optional<fs::path>{folder / newest->path().filename()};
}

std::optional<fs::path> newest_matching_entry(const fs::path& folder, NameRule rule) {
  auto found = find_newest_entry(folder, rule);
  return found ? *found : std::nullopt;
}

std::optional<fs::path> data_folder(const Settings& settings) {
  if (!settings.data_dir) return std::nullopt;
  return *settings.data_dir / "Tessivane";
}

}  // namespace tessivane::diagnostics

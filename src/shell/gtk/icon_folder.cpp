#include "shell/gtk/icon_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace tessivane::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tessivane-tray-";
// Made under this name and locked, then renamed to its own: the removal of ended runs' folders
// never meets a folder that is not locked yet.
constexpr std::string_view kNewPrefix = ".tessivane-tray-new-";

// A lock taken at once or not at all.
bool lock_now(platform::Folder& folder) { return folder.lock_exclusive(std::chrono::milliseconds(0)).has_value(); }

}  // namespace

void remove_ended_icon_folders(const fs::path& base) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    if (!entry.path().filename().string().starts_with(kPrefix)) continue;
    auto folder = platform::Folder::open(entry.path());
    // Removed while locked, so a run that looks at it meanwhile takes it for a live one's. A link
    // in its place is removed, never what it points to.
    if (folder && lock_now(*folder)) fs::remove_all(entry.path(), ec);
  }
}

std::optional<IconFolder> IconFolder::make(const std::vector<fs::path>& bases) {
  for (const fs::path& base : bases) {
    if (base.empty()) continue;
    remove_ended_icon_folders(base);
    std::string made = (base / (std::string(kNewPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(made.data())) continue;  // mode 0700
    auto lock = platform::Folder::open(made);
    std::error_code ec;
    if (!lock || !lock_now(*lock)) {
      fs::remove_all(made, ec);
      continue;
    }
    std::string suffix = made.substr(made.size() - 6);
    fs::path path = base / (std::string(kPrefix) + std::to_string(::getpid()) + "-" + suffix);
    fs::rename(made, path, ec);
    if (ec) {
      fs::remove_all(made, ec);
      continue;
    }
    return IconFolder(std::move(path), std::move(*lock));
  }
  return std::nullopt;
}

IconFolder::~IconFolder() {
  if (path_.empty()) return;  // moved from
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tessivane::shell::gtk

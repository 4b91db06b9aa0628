/*
 * Places each download in its own held folder named with the update prefix, under a given root or
 * the system's temporary folder. It also clears folders with that prefix that no panel still
 * holds, so leftovers do not build up.
 */
#include "shell/updater/download_folders.h"

#include "shell/updater/texts.h"

#include <string_view>

namespace tessivane::updater {
namespace fs = std::filesystem;
namespace {

// Ties the folders made here to the cleanup: only entries that start with this prefix are ever
// removed.
constexpr std::string_view kPrefix = "tessivane-update-";

}  // namespace

std::expected<fs::path, std::string> download_root(const fs::path& root) {
  // A non-empty root is returned as given, without checking that it exists.
  if (!root.empty()) return root;
  std::error_code ec;
  fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(texts::download_failed("no temporary folder: " + ec.message()));
  return temporary;
}

std::expected<DownloadFolder, std::string> make_download_folder(const fs::path& root) {
  auto folder = platform::make_held_folder(root, kPrefix);
  if (!folder)
    return std::unexpected(
        texts::download_failed("cannot create a folder in " + root.string() + ": " + folder.error().message));
  return std::move(*folder);
}

void remove_ended_download_folders(const fs::path& root) { platform::remove_unheld_entries(root, kPrefix); }

}  // namespace tessivane::updater

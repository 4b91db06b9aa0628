#pragma once
// The private folders that downloads go into: one per download, named after the panel that made
// it, so that a later panel can tell the leftovers of panels that have ended from those of one
// that still runs.

#include <expected>
#include <filesystem>
#include <string>

namespace tessivane::updater {

// The folder downloads go into: `root`, or the system's temporary folder when it is empty.
std::expected<std::filesystem::path, std::string> download_root(const std::filesystem::path& root);

// A fresh folder in `root` that only this user can enter, so nobody else can swap the file
// between its signature check and its start. A failure is the full error text.
std::expected<std::filesystem::path, std::string> make_download_folder(const std::filesystem::path& root);

// Removes the folders in `root` that panels which have ended left behind (a panel killed in the
// middle of a download, or ended before the cleanup could run). Only this user's own folders
// are touched; those of running panels stay. Failures are silent: the next start tries again.
void remove_ended_download_folders(const std::filesystem::path& root);

}  // namespace tessivane::updater

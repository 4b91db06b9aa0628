#pragma once
// The private folders that downloads go into, one per download. A panel holds each of its
// folders for as long as it uses it (see run_files.h), so that a later panel can tell the
// leftovers of ended panels from the folders of one that still runs.

#include "platform/run_files.h"

#include <expected>
#include <filesystem>
#include <string>

namespace tessivane::updater {

// A folder and the lock that marks it as in use. Dropping it releases the lock and leaves the
// folder (for an installer that was started from it); remove() takes the folder too.
using DownloadFolder = platform::HeldEntry;

// The folder downloads go into: `root`, or the system's temporary folder when it is empty.
std::expected<std::filesystem::path, std::string> download_root(const std::filesystem::path& root);

// A fresh folder in `root` that only this user can enter, so nobody else can swap the file
// between its signature check and its start. A failure is the full error text.
std::expected<DownloadFolder, std::string> make_download_folder(const std::filesystem::path& root);

// Removes the download folders in `root` that no running panel holds: those that ended panels
// left (killed in the middle of a download, ended before their cleanup ran, or gone after
// starting an installer). Only this user's own folders are touched. Failures are silent: the
// next start tries again.
void remove_ended_download_folders(const std::filesystem::path& root);

}  // namespace tessivane::updater

#pragma once
// The private folder a run writes its tray icon into, for the tray host to read by path. A run
// holds the folder's lock for as long as it lives, so a folder whose lock nobody holds was left
// by a run that ended without removing it (killed, crashed), and the next run's start removes
// it. The lock tells, not a process id in the name: a run in another PID namespace sees other
// processes under other ids, and would take a live run's folder for a dead one's.

#include "platform/folder.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace tessivane::shell::gtk {

class IconFolder {
 public:
  // A new folder under the first of `bases` that takes one, after removing the folders there of
  // runs that have ended; nullopt where none does.
  static std::optional<IconFolder> make(const std::vector<std::filesystem::path>& bases);

  IconFolder(IconFolder&& other) noexcept : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  IconFolder& operator=(IconFolder&&) = delete;
  ~IconFolder();  // removes the folder

  const std::filesystem::path& path() const { return path_; }

 private:
  IconFolder(std::filesystem::path path, platform::Folder lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  platform::Folder lock_;
};

// Removes the folders under `base` of runs that have ended.
void remove_ended_icon_folders(const std::filesystem::path& base);

}  // namespace tessivane::shell::gtk

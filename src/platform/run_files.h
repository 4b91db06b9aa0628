#pragma once
// What a run leaves in a shared folder: the tray's icon folder, the test shell's address file,
// the update download folders. A run holds a lock on each of its entries for as long as it
// uses it, and the kernel drops that lock however the run ends (exit, crash, SIGKILL). So a
// later run removes the entries whose lock it can take, and leaves those of every run that still
// goes on: whichever program it is, and in whatever PID namespace it runs. A file can also be
// removed when a signal ends the run.

#include "platform/files.h"
#include "platform/folder.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessivane::platform {

// An entry that this run made and holds locked; move-only. Dropping it releases the lock and
// leaves the entry (for one that a started program goes on to use); remove() takes the entry
// too. The descriptor that holds the lock is closed on exec, so no started program holds it on.
class HeldEntry {
 public:
  HeldEntry() = default;
  HeldEntry(HeldEntry&& other) noexcept;
  HeldEntry& operator=(HeldEntry&& other) noexcept;
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;
  ~HeldEntry();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_ >= 0; }
  void remove();

 private:
  friend std::expected<HeldEntry, FileError> make_held_folder(const std::filesystem::path&, std::string_view);
  friend std::expected<HeldEntry, FileError> write_held_file(const Folder&, const std::filesystem::path&,
                                                             const std::string&, unsigned, std::string_view);
  HeldEntry(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// A new folder in `parent` named `prefix` and six random characters, that only this user can
// enter, held.
std::expected<HeldEntry, FileError> make_held_folder(const std::filesystem::path& parent, std::string_view prefix);

// A new file `name` with `mode` in `folder` (whose path is `folder_path`), holding `data`, held.
// A name that is taken, by whatever, is never opened: EEXIST, as when a sweep took the file
// before it was held.
std::expected<HeldEntry, FileError> write_held_file(const Folder& folder, const std::filesystem::path& folder_path,
                                                    const std::string& name, unsigned mode, std::string_view data);

// Removes the entries of `parent` named `prefix`…`suffix` that no run holds: this user's own
// files and folders (never a link, nor what it points to). Failures are silent: the next start
// tries again.
void remove_unheld_entries(const std::filesystem::path& parent, std::string_view prefix, std::string_view suffix = {});

// Removes the file at `path` when the process is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, each
// of which still ends it as it would have; a signal that the process was started to ignore (as
// `nohup` does) stays ignored. One file per process, its path at most kLongestPath long (false
// otherwise).
bool remove_file_on_exit_signals(const std::string& path);

// Removes that file now, for a run that ends by its own exit.
void remove_file_of_exit_signals();

}  // namespace tessivane::platform

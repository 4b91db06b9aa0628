#include "platform/run_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tessivane::platform {
namespace {

// Kept where a signal handler may read it: no allocation happens there. The longest path the
// system opens, and its end mark.
static_assert(kLongestPath + 1 == PATH_MAX, "kLongestPath is the system's PATH_MAX less the end mark");
char removal_path[kLongestPath + 1] = {};

extern "C" void remove_and_end(int signal_number) {
  if (removal_path[0] != '\0') ::unlink(removal_path);
  // The handler was reset to the default on entry: the signal ends the process once it returns.
  ::raise(signal_number);
}

FileError system_error(int code) { return FileError{code, error_text(code)}; }

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The entry `name` in `dir_fd` is still the one that `fd` holds: a sweep may have removed it
// before the lock was taken, and another entry may have the name now.
bool still_there(int fd, int dir_fd, const char* name) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_entry(held, named);
}

// Never waits: the only other holder of a new entry's lock is a sweep that is removing it.
bool lock_new(int fd, int dir_fd, const char* name) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_there(fd, dir_fd, name);
}

void remove_entry(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The entry `name` of `dir` (at `dir_path`) when it is this user's own file or folder and no run
// holds it. Opened only after lstat tells what it is, so that nothing else (a FIFO, a device) is
// ever opened, and compared after the open, so that it is the entry that lstat saw.
void remove_if_unheld(const Folder& dir, const std::filesystem::path& dir_path, const std::string& name) {
  const int dir_fd = dir.descriptor();
  struct stat seen {};
  if (::fstatat(dir_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || seen.st_uid != ::geteuid()) return;
  if (!S_ISDIR(seen.st_mode) && !S_ISREG(seen.st_mode)) return;
  const int kind = S_ISDIR(seen.st_mode) ? O_DIRECTORY : 0;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind);
  if (fd < 0) return;
  struct stat opened {};
  // The lock taken, nobody holds the entry: the run that made it has ended. It goes while the
  // lock is still held, so that no other sweep takes it half removed.
  if (::fstat(fd, &opened) == 0 && same_entry(seen, opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      still_there(fd, dir_fd, name.c_str()))
    remove_entry(dir_path / name);
  ::close(fd);
}

}  // namespace

HeldEntry::HeldEntry(HeldEntry&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HeldEntry& HeldEntry::operator=(HeldEntry&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldEntry::~HeldEntry() {
  if (fd_ >= 0) ::close(fd_);
}

// The entry goes while the lock is still held, so that no sweep takes it half removed.
void HeldEntry::remove() {
  if (fd_ < 0) return;
  remove_entry(path_);
  ::close(std::exchange(fd_, -1));
}

std::expected<HeldEntry, FileError> make_held_folder(const std::filesystem::path& parent, std::string_view prefix) {
  auto dir = Folder::open(parent);
  if (!dir) return std::unexpected(dir.error());
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string made = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(made.data())) return std::unexpected(system_error(errno));
    const std::string name = std::filesystem::path(made).filename().string();
    const int fd = ::openat(dir->descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && lock_new(fd, dir->descriptor(), name.c_str())) return HeldEntry(made, fd);
    if (fd >= 0) ::close(fd);
  }
  return std::unexpected(FileError{EAGAIN, "every folder made was taken away before it was held"});
}

std::expected<HeldEntry, FileError> write_held_file(const Folder& folder, const std::filesystem::path& folder_path,
                                                    const std::string& name, unsigned mode, std::string_view data) {
  const int dir_fd = folder.descriptor();
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(system_error(errno));
  if (!lock_new(fd, dir_fd, name.c_str())) {
    ::close(fd);
    return std::unexpected(FileError{EEXIST, "taken away before it was held"});
  }
  HeldEntry held(folder_path / name, fd);
  if (write_all(fd, data)) return held;
  const int code = errno != 0 ? errno : EIO;
  held.remove();
  return std::unexpected(system_error(code));
}

void remove_unheld_entries(const std::filesystem::path& parent, std::string_view prefix, std::string_view suffix) {
  auto dir = Folder::open(parent);
  if (!dir) return;
  auto names = dir->names();
  if (!names) return;
  for (const std::string& name : *names)
    if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
      remove_if_unheld(*dir, parent, name);
}

bool remove_file_on_exit_signals(const std::string& path) {
  if (path.size() >= sizeof removal_path) return false;
  std::memcpy(removal_path, path.c_str(), path.size() + 1);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = remove_and_end;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    ::sigaction(signal_number, &removal, nullptr);
  }
  return true;
}

void remove_file_of_exit_signals() {
  if (removal_path[0] != '\0') ::unlink(removal_path);
}

}  // namespace tessivane::platform

#include "shell/updater/download_folders.h"

#include "platform/files.h"
#include "shell/updater/texts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tessivane::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "tessivane-update-";

int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// The folder at `path` is still the one that `fd` holds (a sweep may have taken it before the lock).
bool still_there(int fd, const fs::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

DownloadFolder::~DownloadFolder() {
  if (lock_ >= 0) ::close(lock_);
}

// The folder goes while the lock is still held, so that no sweep takes it half removed.
void DownloadFolder::remove() {
  if (!path_.empty()) remove_quietly(path_);
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

std::expected<fs::path, std::string> download_root(const fs::path& root) {
  if (!root.empty()) return root;
  std::error_code ec;
  fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(texts::download_failed("no temporary folder: " + ec.message()));
  return temporary;
}

std::expected<DownloadFolder, std::string> make_download_folder(const fs::path& root) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string pattern = (root / (std::string(kPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return std::unexpected(
          texts::download_failed("cannot create a folder in " + root.string() + ": " + platform::error_text(errno)));
    int fd = open_folder(pattern);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && still_there(fd, pattern)) return DownloadFolder(pattern, fd);
    if (fd >= 0) ::close(fd);
    remove_quietly(pattern);
  }
  return std::unexpected(texts::download_failed("cannot hold a folder in " + root.string()));
}

void remove_ended_download_folders(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().string().starts_with(kPrefix)) continue;
    int fd = open_folder(path);
    if (fd < 0) continue;
    struct stat info {};
    // A lock that nobody holds is one whose panel has ended.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_there(fd, path))
      remove_quietly(path);
    ::close(fd);
  }
}

}  // namespace tessivane::updater

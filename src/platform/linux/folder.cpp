#include "platform/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace tessivane::platform {
namespace {

FileError system_error(int code) { return FileError{code, error_text(code)}; }

// An exclusive create makes a regular file or fails, so its type needs no check. Its one name
// does: a file system that emulates the exclusive create by a lookup and then a create (NFS
// version 2) opens a hard link to someone else's file planted between the two, and that file
// shows a second name. The owner is not asked: on a share that maps users (root squashed, a vfat
// drive mounted for another user) a file we made is still not ours by number.
std::expected<void, FileError> check_only_name(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (st.st_nlink != 1) return std::unexpected(FileError{EEXIST, "not a new file"});
  return {};
}

std::string duration_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

constexpr unsigned kSystemUser = 0;
constexpr unsigned kOthersAccess = 077;
constexpr unsigned kOthersWrite = 022;  // the group's and the world's

std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

FolderInfo info_of(const struct stat& st) {
  return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
}

}  // namespace

std::expected<FolderInfo, FileError> folder_info(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_error(ENOTDIR));
  return info_of(st);
}

std::expected<void, std::string> check_private_folder(const FolderInfo& folder, unsigned user) {
  if (folder.owner != user) return std::unexpected("belongs to another user");
  if ((folder.mode & kOthersAccess) != 0)
    return std::unexpected("is open to other users (mode " + mode_text(folder.mode) + ")");
  return {};
}

std::expected<void, std::string> check_folder_above_private(const FolderInfo& folder, unsigned user) {
  if (folder.owner != user && folder.owner != kSystemUser) return std::unexpected("belongs to another user");
  if ((folder.mode & kOthersWrite) != 0 && (folder.mode & S_ISVTX) == 0)
    return std::unexpected("may be written by other users and is not sticky (mode " + mode_text(folder.mode) + ")");
  return {};
}

std::expected<void, FileError> make_folder(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(system_error(errno));
  return {};
}

unsigned effective_user() { return ::geteuid(); }

std::expected<Folder, FileError> Folder::open(const std::filesystem::path& path) {
  // Read access, not O_PATH: flock and fsync refuse a descriptor opened for the path alone.
  // O_CLOEXEC: a child started later (the service) must not hold the lock on.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  return Folder(fd);
}

std::expected<Folder, FileError> Folder::open_entry(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// Polled rather than waited for in the kernel, so that the wait has an end; the pauses stay
// short because a writer holds the lock only for one small file's write.
std::expected<void, FileError> Folder::lock_exclusive(std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  constexpr auto kLongestPause = std::chrono::milliseconds(8);
  const auto deadline = clock::now() + limit;
  std::chrono::microseconds pause(250);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(system_error(errno));
    const auto now = clock::now();
    if (now >= deadline)
      return std::unexpected(FileError{EWOULDBLOCK, "still held by another process after " + duration_text(limit)});
    std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

std::expected<std::string, FileError> Folder::read_text(const std::string& name, std::size_t limit) const {
  auto file = open_regular_file_at(fd_, name);
  if (!file) return std::unexpected(file.error());
  return read_text_file(*file, limit);
}

// Whoever can write the folder can leave the name for us as a hard link to a file of theirs, and
// truncating and writing it would hand them what is written. So the name is removed and made
// anew: O_EXCL never opens an existing entry, nor follows a link. One that is put back in the
// meantime is removed again, a few times, and then the name counts as taken.
std::expected<int, FileError> Folder::create_fresh(const std::string& name, unsigned mode) const {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A folder at the name fails here, with EISDIR.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(system_error(errno));
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(system_error(errno));
    if (auto checked = check_only_name(fd); !checked) {
      ::close(fd);
      return std::unexpected(checked.error());
    }
    return fd;
  }
  return std::unexpected(system_error(EEXIST));
}

std::expected<std::vector<std::string>, FileError> Folder::names() const { return list_folder_at(fd_); }

std::expected<FolderInfo, FileError> Folder::info() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(system_error(errno));
  return info_of(st);
}

std::optional<unsigned> Folder::file_mode(const std::string& name) const {
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

std::expected<void, FileError> Folder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return std::unexpected(system_error(errno));
  return {};
}

void Folder::remove_file(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

void Folder::sync() const { ::fsync(fd_); }

}  // namespace tessivane::platform

/*
 * Linux side of the file helpers, built on POSIX descriptors. Every reader goes through
 * open_regular, which opens without blocking, checks with fstat that the file is regular, and
 * hands RegularFile the descriptor and its size at opening. read_at then fills a growing buffer
 * with pread calls up to a bound. read_whole asks for one byte past the limit to spot an oversized
 * file, and checked_text adds the UTF-8 check. Folder listings go through readdir into
 * collect_listing. Failures come back as FileError: the errno value with its strerror text, or
 * EINVAL, EFBIG or EILSEQ with a message of its own.
 */
#include "platform/files.h"

#include "core/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tessivane::platform {
namespace {

FileError system_error(int code) { return FileError{code, error_text(code)}; }

FileError not_regular() { return FileError{EINVAL, "not a regular file"}; }

// Whole mebibytes read as such, anything else in bytes: 32 << 20 gives "32 MiB", 1000 gives "1000
// bytes", and (3 << 20) + 1 gives "3145729 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool FileError::not_found() const { return code == ENOENT; }

std::string error_text(int code) { return std::strerror(code); }

// The moved-from object keeps -1, so its destructor closes nothing and only one object owns the
// descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

enum class LastLink { follow, refuse };

// O_NONBLOCK: opening a FIFO would otherwise wait for the other end; reads of a regular file
// ignore the flag. Answers the descriptor and the file's size at opening.
std::expected<std::pair<int, std::uint64_t>, FileError> open_regular(int dir_fd, const std::filesystem::path& path,
                                                                     LastLink last_link) {
  // With O_NOFOLLOW, openat fails with ELOOP when the last component is a symbolic link, instead
  // of opening the link's target.
  const int no_follow = last_link == LastLink::refuse ? O_NOFOLLOW : 0;
  int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow);
  if (fd < 0) {
    if (errno == ENXIO) return std::unexpected(not_regular());  // a socket, an absent device
    return std::unexpected(system_error(errno));
  }
  struct stat st;
  // errno is saved before close, which could overwrite it.
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(system_error(code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular());
  }
  return std::pair(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

std::expected<RegularFile, FileError> open_regular_file(const std::filesystem::path& path) {
  auto opened = open_regular(AT_FDCWD, path, LastLink::follow);
  if (!opened) return std::unexpected(opened.error());
  return RegularFile(opened->first, opened->second);
}

std::expected<RegularFile, FileError> open_regular_file_at(int dir_fd, const std::filesystem::path& name) {
  auto opened = open_regular(dir_fd, name, LastLink::refuse);
  if (!opened) return std::unexpected(opened.error());
  return RegularFile(opened->first, opened->second);
}

std::expected<std::filesystem::path, FileError> final_link_target(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
  std::filesystem::path at = path;
  // `followed` counts the links already read: after 40 links, a 41st link fails with ELOOP instead
  // of being read.
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;  // a missing file, or the name a dangling link gives
      return std::unexpected(system_error(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (followed == kMaxLinks) return std::unexpected(system_error(ELOOP));
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return std::unexpected(system_error(ec.value()));
    // A relative target is joined to the link's folder without normalising: a link /a/b/l to
    // "../c" continues at /a/b/../c.
    at = target.is_absolute() ? std::move(target) : at.parent_path() / target;
  }
}

std::expected<std::uint64_t, FileError> size_now(const RegularFile& file) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(system_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::size_t, FileError> read_some_at(const RegularFile& file, std::uint64_t offset,
                                                   std::span<char> buffer) {
  for (;;) {
    // pread takes its own offset and leaves the descriptor's file position unchanged; only EINTR
    // is retried, and any other errno ends the read.
    ssize_t n = ::pread(file.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

std::expected<std::string, FileError> read_at(const RegularFile& file, std::uint64_t offset,
                                              std::size_t limit) {
  // Bytes expected from `offset` to the size seen at opening; 0 when the offset is at or past it.
  std::uint64_t expected = file.size() > offset ? file.size() - offset : 0;
  // Room for the size seen at opening and the read that finds the end; more only if the file
  // grew since (or is a /proc file, which reports no size).
  auto room = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::max<std::uint64_t>(expected + 1, 4096)));
  std::string out;
  while (out.size() < limit) {
    // Once the buffer is full it doubles, capped at the limit: with room 4096 and limit 10000, the
    // next rooms are 8192, then 10000.
    if (out.size() == room) room = limit - room > room ? room * 2 : limit;
    std::size_t have = out.size();
    std::expected<std::size_t, FileError> n = 0;
    // The callback returns have + n, so the string keeps only bytes actually read; on an error its
    // length stays at `have`.
    out.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = read_some_at(file, offset + have, {data + have, room - have});
      return have + n.value_or(0);
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // A short read that reaches the size seen at opening is the end; no further read needed.
    if (*n < room - have && expected > 0 && out.size() >= expected) break;
  }
  return out;
}

namespace {

std::expected<std::string, FileError> read_whole(const RegularFile& file, std::size_t limit) {
  // One byte past the bound tells a file of exactly `limit` bytes from a longer one.
  auto bytes = read_at(file, 0, limit == SIZE_MAX ? limit : limit + 1);
  // Example: with limit 100, a 101-byte read answers EFBIG "file is larger than 100 bytes";
  // exactly 100 bytes pass.
  if (bytes && bytes->size() > limit)
    return std::unexpected(FileError{EFBIG, "file is larger than " + size_text(limit)});
  return bytes;
}

// A failed read passes through unchanged; only bytes that were read are checked.
std::expected<std::string, FileError> checked_text(std::expected<std::string, FileError> bytes) {
  if (bytes && !text::is_valid_utf8(*bytes))
    return std::unexpected(FileError{EILSEQ, "stream did not contain valid UTF-8"});
  return bytes;
}

}  // namespace

std::expected<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  return read_whole(*file, limit);
}

std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path, std::size_t limit) {
  return checked_text(read_file(path, limit));
}

std::expected<std::string, FileError> read_text_file(const RegularFile& file, std::size_t limit) {
  return checked_text(read_whole(file, limit));
}

// Example: reads "a", error, "b", end give {"a", "b"}; reads "a", error, error give {"a"}.
std::vector<std::string> collect_listing(const std::function<ListingRead()>& next) {
  std::vector<std::string> names;
  bool failed_before = false;
  for (;;) {
    ListingRead read = next();
    if (!read) {
      if (failed_before) break;
      failed_before = true;
      continue;
    }
    if (!*read) break;
    failed_before = false;
    names.push_back(std::move(**read));
  }
  return names;
}

std::expected<std::vector<std::string>, FileError> list_folder_at(int dir_fd) {
  // The listing reads through a descriptor of its own, which closedir closes; dir_fd stays open.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  // On success fdopendir takes over fd, which closedir later closes; on failure it is closed here.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int code = errno;
    ::close(fd);
    return std::unexpected(system_error(code));
  }
  auto names = collect_listing([dir]() -> ListingRead {
    for (;;) {
      // readdir answers null both at the end and on an error; only errno, reset first, tells the
      // two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) return std::unexpected(errno);
        return std::nullopt;
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
  });
  ::closedir(dir);
  return names;
}

std::expected<std::vector<std::string>, FileError> list_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  // list_folder_at reads through a descriptor of its own, so this one is closed here whatever the
  // listing answers.
  auto names = list_folder_at(fd);
  ::close(fd);
  return names;
}

std::expected<void, FileError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(system_error(errno));
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  // An empty path stands for the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes answers false rather than looping forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tessivane::platform

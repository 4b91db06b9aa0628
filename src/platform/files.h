#pragma once
// Reading the files that the service shares with the panel: only regular files, opened without
// waiting and read up to a bound, so that a FIFO, a device or a runaway file in their place is
// refused at once instead of stalling the caller or filling its memory. Also deleting, folder
// listing and durable renames.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::platform {

struct FileError {
  int code = 0;          // errno value; EILSEQ for text that is not UTF-8, EINVAL for something
                         // that is not a regular file, EFBIG for a file over the read bound
  std::string message;   // the system's error text, or a plain cause of our own
  bool not_found() const;
};

// The longest path the system opens (PATH_MAX, less the end mark; linux/run_files.cpp asserts
// that the two agree); a longer one fails whole.
inline constexpr std::size_t kLongestPath = 4095;

// Far above any file the service writes; bounds the readers that name no bound of their own.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{32} << 20;

// A regular file open for reading; closed with the object.
class RegularFile {
 public:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // when it was opened

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `path` for reading without blocking on a FIFO or device, then admits only a regular
// file ("not a regular file" otherwise).
std::expected<RegularFile, FileError> open_regular_file(const std::filesystem::path& path);

// The same for `name` looked up from the folder open as `dir_fd` (see platform/folder.h), and a
// symbolic link in `name`'s last place is not followed (ELOOP): what is read is the very entry
// that a rename in that folder would replace.
std::expected<RegularFile, FileError> open_regular_file_at(int dir_fd, const std::filesystem::path& name);

// Where the chain of symbolic links that starts at `path` ends: `path` itself when it is no
// link, else the last link's target, a relative target taken from the folder of its link. The
// end need not exist (a dangling link ends at the file it names). More links than the system
// follows in one lookup fail with ELOOP, so a loop ends.
std::expected<std::filesystem::path, FileError> final_link_target(const std::filesystem::path& path);

// The file's size now; it may have grown or shrunk since it was opened.
std::expected<std::uint64_t, FileError> size_now(const RegularFile& file);

// Up to `limit` bytes from `offset` on (fewer at the end of the file).
std::expected<std::string, FileError> read_at(const RegularFile& file, std::uint64_t offset,
                                              std::size_t limit);

// One read of up to `buffer.size()` bytes from `offset` on, repeated when interrupted; 0 at the
// end of the file. For readers that pass a file through in pieces.
std::expected<std::size_t, FileError> read_some_at(const RegularFile& file, std::uint64_t offset,
                                                   std::span<char> buffer);

// The bytes of a regular file of at most `limit` bytes; a longer one is refused whole.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path,
                                                std::size_t limit = kDefaultReadLimit);

// The same, and the bytes must be valid UTF-8.
std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path,
                                                     std::size_t limit = kDefaultReadLimit);

// The bytes of an open regular file, bounded and checked as read_text_file does.
std::expected<std::string, FileError> read_text_file(const RegularFile& file, std::size_t limit);

// One read of a folder listing: an entry's name, the end (nullopt), or a failure (errno).
using ListingRead = std::expected<std::optional<std::string>, int>;

// The names that successive `next` reads give. A failed read is skipped and the listing goes
// on; a read that fails straight after a failed one ends it, since the system cannot get past
// that point.
std::vector<std::string> collect_listing(const std::function<ListingRead()>& next);

// The names of a folder's entries ("." and ".." left out), read as collect_listing does.
std::expected<std::vector<std::string>, FileError> list_folder(const std::filesystem::path& folder);
// The same for the folder open as `dir_fd`, which stays open.
std::expected<std::vector<std::string>, FileError> list_folder_at(int dir_fd);

// Deletes a file (never a folder).
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

// Flushes a folder's entries (a rename inside it) to the disk; failures are ignored.
void sync_directory(const std::filesystem::path& dir);

// Writes all of `data` to `fd`, repeating interrupted and partial writes; false (errno set) on
// any other failure or a write that takes no bytes.
bool write_all(int fd, std::string_view data);

// The system's text for an errno value.
std::string error_text(int code);

}  // namespace tessivane::platform

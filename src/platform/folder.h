#pragma once
// A folder held open, so that a series of operations on its entries (read, write a temporary
// file, rename it into place) all happen in that one folder even when a link on the way to it
// is re-pointed meanwhile; and an exclusive advisory lock on it that every process locking the
// same folder respects.

#include "platform/files.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::platform {

// Who owns a folder and its permission bits (the sticky bit among them).
struct FolderInfo {
  unsigned owner = 0;
  unsigned mode = 0;  // the low 12 bits
};

// The folder at `path`, links on the way followed as any lookup does.
std::expected<FolderInfo, FileError> folder_info(const std::filesystem::path& path);

// Whether a folder may hold a file that only `user` may reach: it is that user's own and closed to
// everyone else. When it is not, the reason, to follow the folder's name ("belongs to another
// user", "is open to other users (mode 0755)").
std::expected<void, std::string> check_private_folder(const FolderInfo& folder, unsigned user);

// Whether a folder above such a file keeps it where it is: whoever may rename the folder's
// entries, or owns it, can move the file's folder away and put one of their own in its place. So
// only `user` or the system owns it, and others may not write it unless it is sticky (as /tmp is),
// which lets only an entry's owner rename that entry. The reason, as above, when it does not.
std::expected<void, std::string> check_folder_above_private(const FolderInfo& folder, unsigned user);

// Makes the folder at `path` with `mode` (less the umask); EEXIST when the name is taken.
std::expected<void, FileError> make_folder(const std::filesystem::path& path, unsigned mode);

// The user this process acts for: the owner of what it makes.
unsigned effective_user();

class Folder {
 public:
  // Follows links on the way, as any open does; from then on the folder is the one found now.
  static std::expected<Folder, FileError> open(const std::filesystem::path& path);
  // The same, but a symbolic link at the last place of `path` is refused (ENOTDIR), so the
  // folder is the entry of that name itself.
  static std::expected<Folder, FileError> open_entry(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&&) = delete;
  ~Folder();  // releases the lock with the descriptor

  // Waits up to `limit` for the folder's exclusive lock. The holder may be any process that can
  // open the folder, so a lock that is never released must not stall the caller for good:
  // after `limit` the answer is EWOULDBLOCK and "still held by another process after ...".
  std::expected<void, FileError> lock_exclusive(std::chrono::milliseconds limit);

  // Entries by name, never through a link in their place (see files.h).
  std::expected<std::string, FileError> read_text(const std::string& name, std::size_t limit) const;
  // A new regular file at `name`, open for writing with `mode`. Whatever holds the
  // name now (a file, a hard link to someone else's file, a symbolic link, a FIFO) is removed
  // first and never opened, so nothing is written through it; a folder there is refused. The
  // caller owns and closes the descriptor.
  std::expected<int, FileError> create_fresh(const std::string& name, unsigned mode) const;
  // The names of its entries, read as list_folder does.
  std::expected<std::vector<std::string>, FileError> names() const;
  std::expected<FolderInfo, FileError> info() const;
  // The permission bits of a regular file there; nullopt when there is none.
  std::optional<unsigned> file_mode(const std::string& name) const;
  // Replaces `to` by `from`, both in this folder.
  std::expected<void, FileError> rename(const std::string& from, const std::string& to) const;
  void remove_file(const std::string& name) const;  // failures are ignored
  // For calls on its entries that have no method here.
  int descriptor() const { return fd_; }
  // Flushes the folder's entries (a rename inside it) to the disk; failures are ignored.
  void sync() const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tessivane::platform

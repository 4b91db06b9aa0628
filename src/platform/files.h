#pragma once
// Whole-file reads with the cause of a failure kept apart, and durable renames.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessivane::platform {

struct FileError {
  int code = 0;          // errno value; EILSEQ for text that is not UTF-8
  std::string message;   // the system's error text
  bool not_found() const;
};

// The file's bytes.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

// The file's bytes, which must be valid UTF-8.
std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path);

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

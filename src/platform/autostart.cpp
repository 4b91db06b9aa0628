#include "platform/autostart.h"

#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "Tessivane.desktop";

std::string errno_text() { return std::strerror(errno); }

// The autostart folder is to the entry what the Run key is to the value: the key must open.
// Without a folder there is no key at all: a relative path would be the working directory's.
std::expected<void, std::string> open_folder(const fs::path& dir, bool create) {
  if (!dir.is_absolute()) return std::unexpected("Failed to open registry key: " + std::string(kNoAutostartFolder));
  std::error_code ec;
  if (create) fs::create_directories(dir, ec);
  fs::file_status status;
  if (!ec) status = fs::status(dir, ec);
  if (status.type() == fs::file_type::not_found && !create) return {};  // no folder, no entry
  if (!ec && !fs::is_directory(status)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected("Failed to open registry key: " + ec.message());
  return {};
}

std::string entry_text(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessivane\n"
         "Exec=" + autostart_exec_value(exe) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Written beside the entry and renamed over it, so a login never sees half an entry.
std::expected<void, std::string> write_entry_atomically(const fs::path& entry, std::string_view text) {
  fs::path tmp = entry;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text());
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && ::rename(tmp.c_str(), entry.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(saved)));
  }
  if (int dir = ::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string autostart_exec_value(const fs::path& exe) {
  // Inside a quoted argument ", `, $ and \ take a backslash; % starts a field code. Then the
  // whole value is escaped as a desktop-entry string (backslash and control characters).
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" --start-service";
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::expected<bool, std::string> get_auto_start(const Settings& settings) {
  if (auto opened = open_folder(settings.autostart_dir, false); !opened) return std::unexpected(opened.error());
  std::error_code ec;
  auto status = fs::symlink_status(settings.autostart_dir / kEntryName, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("Failed to read registry value: " + ec.message());
  return fs::exists(status);
}

std::expected<void, std::string> set_auto_start(const Settings& settings, bool enabled) {
  if (auto opened = open_folder(settings.autostart_dir, true); !opened) return std::unexpected(opened.error());
  fs::path entry = settings.autostart_dir / kEntryName;
  if (enabled) {
    auto exe = settings.running_exe();
    if (!exe) return std::unexpected("Failed to get exe path: " + exe.error());
    if (auto written = write_entry_atomically(entry, entry_text(*exe)); !written)
      return std::unexpected("Failed to set registry value: " + written.error());
    return {};
  }
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("Failed to delete registry value: " + errno_text());
  return {};
}

}  // namespace tessivane::platform

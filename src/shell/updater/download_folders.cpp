#include "shell/updater/download_folders.h"

#include "platform/files.h"
#include "shell/updater/texts.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tessivane::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "tessivane-update-";

// The panel that made the folder `name`, from "tessivane-update-<pid>-XXXXXX".
std::optional<pid_t> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

// A process that exists, ours or not, may be a panel still using its folder: only a pid that
// names no process at all counts as ended.
bool has_ended(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool is_own_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::expected<fs::path, std::string> download_root(const fs::path& root) {
  if (!root.empty()) return root;
  std::error_code ec;
  fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(texts::download_failed("no temporary folder: " + ec.message()));
  return temporary;
}

std::expected<fs::path, std::string> make_download_folder(const fs::path& root) {
  std::string pattern = (root / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(
        texts::download_failed("cannot create a folder in " + root.string() + ": " + platform::error_text(errno)));
  return fs::path(pattern);
}

void remove_ended_download_folders(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    auto pid = owner_of(path.filename().string());
    if (!pid || !has_ended(*pid) || !is_own_folder(path)) continue;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace tessivane::updater

#include "env/env_file.h"

#include "core/text.h"
#include "platform/exe_path.h"
#include "platform/files.h"
#include "platform/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tessivane::env {
namespace {

namespace fs = std::filesystem;

// Splits at LF, dropping one CR before it; a final LF opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The key of a setting line, or nullopt for blank, comment and "="-less lines.
std::optional<std::string_view> setting_key(std::string_view line) {
  std::string_view trimmed = text::trim(line);
  if (trimmed.empty() || trimmed.starts_with('#')) return std::nullopt;
  std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return text::trim(trimmed.substr(0, eq));
}

std::string_view unquoted_value(std::string_view raw) {
  if (raw.empty()) return raw;
  char first = raw.front();
  if (first == '"' || first == '\'') {
    if (raw.size() >= 2 && raw.back() == first) return raw.substr(1, raw.size() - 2);
    return raw;
  }
  if (raw == "#" || raw.starts_with("# ")) return {};
  std::size_t cut = std::min(raw.find(" #"), raw.find("\t#"));
  if (cut == std::string_view::npos) return raw;
  return text::trim(raw.substr(0, cut));
}

std::expected<std::string, std::string> read_current(const fs::path& path) {
  auto text = platform::read_text_file(path, kEnvReadLimit);
  if (text) return *text;
  if (text.error().not_found()) return std::string();
  return std::unexpected("Failed to read .env file: " + text.error().message);
}

std::expected<void, std::string> refuse_line_breaks(const EnvMap& entries) {
  for (const auto& [key, value] : entries) {
    if (key.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("Invalid .env key: line breaks are not allowed"));
    if (value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("Invalid .env value for " + key + ": line breaks are not allowed");
  }
  return {};
}

constexpr std::string_view kTmpName = ".env.tmp";

// Another writer holds the folder for one small file's write; longer means a holder that never
// lets go, and the save must answer rather than hang the caller.
constexpr auto kLockWait = std::chrono::seconds(10);

// A link that appears at the file's name after its chain was followed is followed afresh; one
// that keeps moving ends the save as a loop would.
constexpr int kRelinkAttempts = 8;

// The folder of the file that holds the settings, open and locked against every other writer
// of that folder, and that file's current text, read from the folder now locked.
struct LockedEnv {
  platform::Folder folder;
  std::string name;
  std::string current;
};

std::string read_failure(const platform::FileError& error) { return "Failed to read .env file: " + error.message; }

// A missing folder reads as a missing file, as reading by path did, and then fails at the
// temporary file.
std::string folder_failure(const platform::FileError& error) {
  if (error.not_found()) return "Failed to open .env.tmp: " + error.message;
  return read_failure(error);
}

// The name within its folder; a target that names a folder itself (".", "..", a trailing
// slash) stays one, to be refused as not a regular file.
std::string entry_name(const fs::path& target) {
  std::string name = target.filename().string();
  return name.empty() ? std::string(".") : name;
}

// One attempt: nullopt when the file's name turned into a link under the lock.
std::expected<std::optional<LockedEnv>, std::string> lock_and_read_once(const fs::path& env_path) {
  // A linked .env (a dotfiles checkout, say) is rewritten at the link's end, so that the lock
  // and the temporary file are in the folder of the file that holds the settings: two installs
  // that link into one folder take turns there.
  auto target = platform::final_link_target(env_path);
  if (!target) return std::unexpected(read_failure(target.error()));
  fs::path dir = target->parent_path();
  if (dir.empty()) return std::unexpected(std::string("Cannot determine .env parent directory"));
  auto folder = platform::Folder::open(dir);
  if (!folder) return std::unexpected(folder_failure(folder.error()));
  if (auto locked = folder->lock_exclusive(kLockWait); !locked)
    return std::unexpected("Failed to lock the folder of .env: " + locked.error().message);
  std::string name = entry_name(*target);
  auto text = folder->read_text(name, kEnvReadLimit);
  if (!text && text.error().code == ELOOP) return std::nullopt;
  if (!text && !text.error().not_found()) return std::unexpected(read_failure(text.error()));
  return LockedEnv{std::move(*folder), std::move(name), text.value_or(std::string())};
}

std::expected<LockedEnv, std::string> lock_and_read(const fs::path& env_path) {
  for (int attempt = 0; attempt < kRelinkAttempts; ++attempt) {
    auto locked = lock_and_read_once(env_path);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::move(**locked);
  }
  return std::unexpected(read_failure({ELOOP, platform::error_text(ELOOP)}));
}

// The new text, flushed to the disk in a temporary file made afresh: a name left there (a hard
// link to someone else's file, a symbolic link, a FIFO) is removed, never written through. A
// failed write (a full disk) takes its partial file away with it.
std::expected<void, std::string> write_temporary(const LockedEnv& env, const std::string& tmp, std::string_view text) {
  auto opened = env.folder.create_fresh(tmp, 0600);
  if (!opened) return std::unexpected("Failed to open .env.tmp: " + opened.error().message);
  const int fd = *opened;
  // .env holds secrets: a new file is private to the user, a replaced one keeps its mode.
  ::fchmod(fd, env.folder.file_mode(env.name).value_or(0600));
  std::string failure;
  if (!platform::write_all(fd, text))
    failure = "Failed to write .env.tmp: " + platform::error_text(errno);
  else if (::fsync(fd) != 0)
    failure = "Failed to fsync .env.tmp: " + platform::error_text(errno);
  ::close(fd);
  if (failure.empty()) return {};
  env.folder.remove_file(tmp);
  return std::unexpected(failure);
}

// The temporary file is written, flushed and renamed within the folder held open, so the
// rename replaces the very file that was read, on its own file system, and every link on the
// way keeps pointing at it. Under the lock no other writer replaces or renames it meanwhile.
std::expected<void, std::string> replace_file(const LockedEnv& env, std::string_view text) {
  // Making the temporary file afresh would then remove the settings themselves.
  if (env.name == kTmpName)
    return std::unexpected(std::string("Failed to open .env.tmp: it is the file that .env links to"));
  const std::string tmp(kTmpName);
  if (auto written = write_temporary(env, tmp, text); !written) return written;
  if (auto renamed = env.folder.rename(tmp, env.name); !renamed) {
    env.folder.remove_file(tmp);
    return std::unexpected("Failed to rename .env.tmp to .env: " + renamed.error().message);
  }
  env.folder.sync();  // the rename itself must survive a power cut
  return {};
}

// Threads of one process take turns here before the folder lock: where the file system
// emulates that lock by record locks, which belong to the process, it would not part them.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::expected<fs::path, std::string> env_file_path(const Settings& settings) {
  auto exe = settings.running_exe();
  if (!exe) return std::unexpected("Failed to get exe path: " + exe.error());
  fs::path dir = exe->parent_path();
  if (dir.empty()) return std::unexpected(std::string("Failed to get exe directory"));
  return dir / ".env";
}

EnvMap parse_env_text(std::string_view text) {
  EnvMap map;
  for (std::string_view line : split_lines(text)) {
    auto key = setting_key(line);
    if (!key || key->empty()) continue;
    std::string_view trimmed = text::trim(line);
    std::string_view raw = text::trim(trimmed.substr(trimmed.find('=') + 1));
    map[std::string(*key)] = std::string(unquoted_value(raw));
  }
  return map;
}

std::string merge_env_text(std::string_view current, const EnvMap& entries) {
  std::set<std::string, std::less<>> pending;
  for (const auto& [key, value] : entries) pending.insert(key);
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(current)) {
    auto key = setting_key(line);
    auto it = key ? pending.find(*key) : pending.end();
    if (it == pending.end()) {
      lines.emplace_back(line);
    } else {
      lines.push_back(*it + "=" + entries.find(*it)->second);
      pending.erase(it);
    }
  }
  for (const auto& key : pending) lines.push_back(key + "=" + entries.find(key)->second);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::expected<EnvMap, std::string> read_env_file(const Settings& settings) {
  auto path = env_file_path(settings);
  if (!path) return std::unexpected(path.error());
  auto text = read_current(*path);
  if (!text) return std::unexpected(text.error());
  return parse_env_text(*text);
}

std::expected<void, std::string> write_env_file(const Settings& settings, const EnvMap& entries) {
  if (auto valid = refuse_line_breaks(entries); !valid) return valid;
  auto path = env_file_path(settings);
  if (!path) return std::unexpected(path.error());
  // One writer at a time, in this process and across processes: writers in one folder share
  // .env.tmp, and a merge read before another writer's rename would undo that save.
  std::lock_guard lock(write_mutex());
  auto env = lock_and_read(*path);
  if (!env) return std::unexpected(env.error());
  return replace_file(*env, merge_env_text(env->current, entries));
}

}  // namespace tessivane::env

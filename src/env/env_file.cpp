#include "env/env_file.h"

#include "core/text.h"
#include "platform/exe_path.h"
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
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

// .env holds secrets: a new file is private to the user, a replaced one keeps its mode.
mode_t mode_for(const fs::path& env_path) {
  struct stat st;
  if (::stat(env_path.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0600;
}

// `env_path` is the file that holds the settings: .env, or the final target of a linked .env.
// The temporary file goes beside it, so that the rename replaces it on its own file system and
// every link on the way keeps pointing at it.
std::expected<void, std::string> replace_file(const fs::path& env_path, std::string_view text) {
  fs::path dir = env_path.parent_path();
  if (dir.empty()) return std::unexpected(std::string("Cannot determine .env parent directory"));
  fs::path tmp = dir / ".env.tmp";
  // Emptying the temporary file would then empty the settings themselves.
  if (tmp == env_path) return std::unexpected(std::string("Failed to open .env.tmp: it is the file that .env links to"));
  // A FIFO left in the temporary file's place must fail at once, not wait for a reader while
  // the write lock is held.
  auto opened = platform::open_regular_file_for_writing(tmp, 0600);
  if (!opened) return std::unexpected("Failed to open .env.tmp: " + opened.error().message);
  int fd = *opened;
  ::fchmod(fd, mode_for(env_path));
  if (!platform::write_all(fd, text)) {
    int code = errno;
    ::close(fd);
    return std::unexpected("Failed to write .env.tmp: " + platform::error_text(code));
  }
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected("Failed to fsync .env.tmp: " + platform::error_text(code));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), env_path.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("Failed to rename .env.tmp to .env: " + platform::error_text(code));
  }
  platform::sync_directory(dir);  // the rename itself must survive a power cut
  return {};
}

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
  // One writer at a time: concurrent writers would share .env.tmp and lose each other's keys.
  std::lock_guard lock(write_mutex());
  // A linked .env (a dotfiles checkout, say) is rewritten at the link's end; replacing the link
  // itself would turn it into a plain file and leave its target behind.
  auto target = platform::final_link_target(*path);
  if (!target) return std::unexpected("Failed to read .env file: " + target.error().message);
  auto current = read_current(*target);
  if (!current) return std::unexpected(current.error());
  return replace_file(*target, merge_env_text(*current, entries));
}

}  // namespace tessivane::env

// Process table reads and forced kills through /proc.
#include "platform/process.h"

#include "platform/files.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <chrono>

namespace tessivane::platform {
namespace {

struct ProcEntry {
  pid_t pid;
  pid_t ppid;
  char state;
};

// PIDs that a signal may address: 0 and values beyond pid_t would name process groups.
bool is_addressable(std::uint32_t pid) { return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

std::optional<ProcEntry> read_stat(pid_t pid) {
  // The process may end while it is read; that is an answer, not an error.
  auto read = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name is in parentheses and may itself hold ") ", so read after the last one.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  ProcEntry entry{pid, 0, '?'};
  if (!(rest >> entry.state >> entry.ppid)) return std::nullopt;
  return entry;
}

bool is_live(const ProcEntry& e) { return e.state != 'Z' && e.state != 'X' && e.state != 'x'; }

std::optional<std::string> exe_file_name(pid_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = target.filename().string();
  // A binary replaced while it runs (an update) is still that program.
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

std::expected<std::vector<ProcEntry>, std::string> list_processes() {
  DIR* dir = opendir("/proc");
  if (!dir) return std::unexpected(std::string("cannot read the process table: ") + std::strerror(errno));
  std::vector<ProcEntry> out;
  while (dirent* d = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (auto e = read_stat(static_cast<pid_t>(pid))) out.push_back(*e);
  }
  closedir(dir);
  return out;
}

bool matches_image(const ProcEntry& e, std::string_view image) {
  if (!is_live(e)) return false;
  auto name = exe_file_name(e.pid);
  return name && *name == image;
}

// The roots and every live descendant in the current table.
std::set<pid_t> live_tree(const std::vector<ProcEntry>& table, const std::set<pid_t>& roots) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : table)
    if (is_live(e)) children.emplace(e.ppid, e.pid);
  std::set<pid_t> tree;
  std::vector<pid_t> todo(roots.begin(), roots.end());
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    if (p == getpid() || !tree.insert(p).second) continue;
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) todo.push_back(it->second);
  }
  return tree;
}

// SIGKILL takes effect asynchronously; callers look at the process table right afterwards.
void wait_until_gone(const std::set<pid_t>& pids, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any_live = false;
    for (pid_t p : pids) {
      auto e = read_stat(p);
      if (e && is_live(*e)) any_live = true;
    }
    if (!any_live || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Stops the trees first so that no member can fork a child we would miss, then kills them.
std::expected<KillResult, std::string> kill_trees(const std::set<pid_t>& roots) {
  if (roots.empty()) return KillResult{kKillNotFound, "ERROR: The process was not found."};
  std::set<pid_t> frozen;
  for (int round = 0; round < 20; ++round) {
    auto table = list_processes();
    if (!table) return std::unexpected(table.error());
    bool grew = false;
    for (pid_t p : live_tree(*table, roots)) {
      if (frozen.insert(p).second) {
        grew = true;
        ::kill(p, SIGSTOP);
      }
    }
    if (!grew) break;
  }
  KillResult result;
  for (pid_t p : frozen) {
    if (::kill(p, SIGKILL) == 0 || errno == ESRCH) continue;
    result.exit_code = 1;
    result.error_output += "ERROR: The process with PID " + std::to_string(p) +
                           " could not be terminated.\nReason: " + std::strerror(errno) + "\n";
  }
  wait_until_gone(frozen, std::chrono::seconds(1));
  return result;
}

}  // namespace

bool is_process_of_image(std::uint32_t pid, std::string_view image) {
  if (!is_addressable(pid)) return false;
  auto entry = read_stat(static_cast<pid_t>(pid));
  return entry && matches_image(*entry, image);
}

std::expected<bool, std::string> any_process_of_image(std::string_view image) {
  auto table = list_processes();
  if (!table) return std::unexpected(table.error());
  for (const auto& e : *table)
    if (matches_image(e, image)) return true;
  return false;
}

std::expected<KillResult, std::string> kill_process_tree(std::uint32_t pid) {
  std::set<pid_t> roots;
  if (is_addressable(pid)) {
    auto entry = read_stat(static_cast<pid_t>(pid));
    if (entry && is_live(*entry)) roots.insert(entry->pid);
  }
  if (roots.empty())
    return KillResult{kKillNotFound,
                      "ERROR: The process \"" + std::to_string(pid) + "\" not found."};
  return kill_trees(roots);
}

std::expected<KillResult, std::string> kill_image_processes(std::string_view image) {
  auto table = list_processes();
  if (!table) return std::unexpected(table.error());
  std::set<pid_t> roots;
  for (const auto& e : *table)
    if (matches_image(e, image) && e.pid != getpid()) roots.insert(e.pid);
  if (roots.empty())
    return KillResult{kKillNotFound,
                      "ERROR: The process \"" + std::string(image) + "\" not found."};
  return kill_trees(roots);
}

}  // namespace tessivane::platform

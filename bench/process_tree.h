#pragma once
// A program and everything it started, as /proc shows them, for the scripted GTK benchmarks:
// the panel with its WebKit web and network processes.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessivane::bench {

inline std::string read_proc_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every live process whose parent chain leads to `root`, `root` first.
inline std::vector<pid_t> process_tree(pid_t root) {
  namespace fs = std::filesystem;
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string text = read_proc_file(entry.path() / "stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (state != "Z") parents.emplace_back(pid, ppid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

// User and system time of one process in clock ticks, 0 once it is gone.
inline long cpu_ticks(pid_t pid) {
  std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long total = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i >= 14) total += std::atol(field.c_str());  // utime, stime
  }
  return total;
}

inline long cpu_ticks(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t pid : pids) total += cpu_ticks(pid);
  return total;
}

// The process's name as the kernel keeps it (at most 15 characters).
inline std::string process_name(pid_t pid) {
  std::string name = read_proc_file("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace tessivane::bench

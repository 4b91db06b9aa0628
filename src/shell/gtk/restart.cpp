#include "shell/gtk/restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tessivane::shell::gtk {

namespace {

// A file of /proc read with plain reads: a process may end while it is read, which a stream
// would report by throwing.
std::string read_proc_file(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::vector<std::string> own_arguments() {
  std::string all = read_proc_file("/proc/self/cmdline");
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

struct ChildProcess {
  pid_t pid;
  std::string name;
};

std::vector<ChildProcess> own_children() {
  std::vector<ChildProcess> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_proc_file("/proc/" + name + "/stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    pid_t ppid = static_cast<pid_t>(std::atol(stat.c_str() + stat.find(' ', close + 2) + 1));
    if (ppid == getpid())
      children.push_back({static_cast<pid_t>(std::atol(stat.c_str())), stat.substr(open + 1, close - open - 1)});
  }
  return children;
}

// The web and network processes of the views that just closed end once they lose their
// connection; they are reaped here, since the image after the exec would never know them.
void reap_web_processes() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    bool waiting = false;
    for (const auto& child : own_children()) {
      if (!child.name.starts_with("WebKit")) continue;
      waiting = waitpid(child.pid, nullptr, WNOHANG) == 0 || waiting;
    }
    if (!waiting) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string restart_process() {
  reap_web_processes();
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::strerror(errno);
}

}  // namespace tessivane::shell::gtk

#include "platform/run_files.h"

#include "platform/exe_path.h"
#include "platform/process.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace tessivane::platform {
namespace {

// Kept where a signal handler may read it: no allocation happens there.
char removal_path[PATH_MAX] = {};

extern "C" void remove_and_end(int signal_number) {
  if (removal_path[0] != '\0') ::unlink(removal_path);
  // The handler was reset to the default on entry: the signal ends the process once it returns.
  ::raise(signal_number);
}

// This program's file name as the process table shows it for every run of it.
std::string own_image() {
  auto path = current_exe_path();
  if (!path) return "";
  std::string name = path->filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

}  // namespace

std::string run_name(std::string_view prefix) { return std::string(prefix) + std::to_string(::getpid()); }

std::optional<std::uint32_t> run_pid_in_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || pid == 0) return std::nullopt;
  if (end != name.data() + name.size() && *end != '-') return std::nullopt;
  return pid;
}

bool run_has_ended(std::uint32_t pid) {
  static const std::string image = own_image();
  // Without our own name every run counts as live: keeping a stale file costs less than removing
  // a live run's.
  if (image.empty()) return false;
  return !is_process_of_image(pid, image);
}

bool names_ended_run(std::string_view name, std::string_view prefix) {
  auto pid = run_pid_in_name(name, prefix);
  return pid && run_has_ended(*pid);
}

bool remove_file_on_exit_signals(const std::string& path) {
  if (path.size() >= sizeof removal_path) return false;
  std::memcpy(removal_path, path.c_str(), path.size() + 1);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = remove_and_end;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    ::sigaction(signal_number, &removal, nullptr);
  }
  return true;
}

void remove_file_of_exit_signals() {
  if (removal_path[0] != '\0') ::unlink(removal_path);
}

}  // namespace tessivane::platform

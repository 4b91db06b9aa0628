// Detached launches and the launcher's exit status.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessivane::platform {
namespace {

// Copies each NAME=value entry of environ whose name exactly matches no entry of removed. An entry
// with no '=' is compared as a whole.
std::vector<std::string> environment_without(const std::vector<std::string>& removed) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = std::any_of(removed.begin(), removed.end(),
                            [&](const std::string& r) { return r == name; });
    if (!drop) out.emplace_back(entry);
  }
  return out;
}

// The pointers point into strings, so they stay valid only while that vector lives unchanged. In
// start_detached, args and env outlive the spawn call.
std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Attributes: a new session, and the signal state of a fresh program (the panel may ignore
// SIGPIPE or block signals on its threads).
int init_attributes(posix_spawnattr_t& attr) {
  if (int rc = posix_spawnattr_init(&attr)) return rc;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  return posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The child keeps standard input and output, gets `stderr_fd` as standard error and nothing
// else: the panel's sockets and files must not outlive it inside the service.
int add_file_actions(posix_spawn_file_actions_t& actions, const LaunchSpec& spec) {
  if (spec.stderr_fd >= 0)
    if (int rc = posix_spawn_file_actions_adddup2(&actions, spec.stderr_fd, STDERR_FILENO)) return rc;
  // This runs after the dup2, so the child keeps descriptors 0 to 2, with the copy of stderr_fd on
  // 2, and every descriptor from 3 up is closed.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return rc;
  if (!spec.working_dir.empty())
    return posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  return 0;
}

}  // namespace

std::expected<std::uint32_t, std::string> start_detached(const LaunchSpec& spec) {
  std::vector<std::string> args{spec.program.string()};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env = environment_without(spec.removed_env);
  auto argv = as_argv(args);
  auto envp = as_argv(env);

  posix_spawnattr_t attr;
  if (int rc = init_attributes(attr)) return std::unexpected(std::string(std::strerror(rc)));
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions)) {
    posix_spawnattr_destroy(&attr);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  int rc = add_file_actions(actions, spec);
  pid_t pid = -1;
  // The spawn is tried only when every file action was added. Attributes and actions are destroyed
  // on both the success and the failure path.
  if (rc == 0) rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return static_cast<std::uint32_t>(pid);
}

std::expected<std::optional<int>, std::string> poll_child_exit(std::uint32_t pid) {
  int status = 0;
  pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The child is still running. A stopped or continued status also gives an empty result.
  if (r == 0) return std::optional<int>{};
  if (WIFEXITED(status)) return std::optional<int>{WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return std::optional<int>{128 + WTERMSIG(status)};
  return std::optional<int>{};
}

// A detached thread waits for the child so that it leaves no zombie. Once that wait has taken the
// status, a waitpid for this pid, including one from poll_child_exit, fails.
void release_child(std::uint32_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tessivane::platform

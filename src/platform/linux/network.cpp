/*
 * Lists the host's adapter addresses, runs a program to its end while capturing what it writes,
 * and tells loopback addresses from others. In run_captured the child gets standard input from
 * /dev/null and standard output and error as the write ends of two pipes. The parent closes its
 * own write ends, reads both pipes to their end with drain, and only then waits for the exit code.
 * The firewall query always answers with no command.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Passed to posix_spawnp, so the child inherits this process's whole environment.
extern char** environ;

namespace tessivane::platform {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool open() {
    int fds[2];
    // With O_CLOEXEC the pipe ends themselves close at exec; only the copies that dup2 puts on
    // descriptors 1 and 2 stay open in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
};

// Reads both pipes to their end, whichever has data first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are read because a child that fills one pipe would block while we waited on the
  // other. Setting a pipe's fd to -1 makes poll skip it once read has returned 0 or failed.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // The read was interrupted, so this pipe is skipped for this pass and poll reports it again
      // on the next one.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal gives 128 plus its number, as a shell reports it: a child killed by SIGKILL (9)
  // yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<std::vector<AdapterAddress>, std::string> adapter_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(errno_text(errno));
  std::vector<AdapterAddress> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    int family = a->ifa_addr->sa_family;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      out.push_back({a->ifa_name, ntohl(in->sin_addr.s_addr)});
    } else if (family == AF_INET6) {
      out.push_back({a->ifa_name, std::nullopt});
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::expected<CapturedRun, std::string> run_captured(const std::string& program,
                                                     const std::vector<std::string>& args) {
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null as standard input, so it never waits for input from the caller's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH, and it returns an error number rather than setting
  // errno.
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(errno_text(rc));
  ::close(out.write_end);
  out.write_end = -1;
  ::close(err.write_end);
  err.write_end = -1;
  CapturedRun run;
  drain(out.read_end, err.read_end, run.standard_output, run.standard_error);
  run.exit_code = wait_exit_code(pid);
  return run;
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Linux has no firewall rule list that an unprivileged program may read.
std::optional<CommandLine> firewall_rule_query(const std::string&) { return std::nullopt; }

}  // namespace tessivane::platform

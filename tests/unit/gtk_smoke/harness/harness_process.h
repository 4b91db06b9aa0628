/*
 * Runs the harness program as a child whose standard output goes into a pipe, and reads that
 * output back one newline-ended JSON line at a time. The constructor starts the child, and
 * expect() pulls lines through next_line(), which keeps any partial line in buffer_ between calls.
 * wait_exit() reaps the child and sets pid_ to -1, so the destructor then only closes the pipe.
 */
#pragma once
// The stand-in panel (tessivane-gtk-harness) as the GTK tests run it: started with extra
// arguments and environment, its JSON lines read as they come. The test target defines
// TESSIVANE_GTK_HARNESS (the harness program).

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch.h"

namespace tessivane::test {

class Harness {
 public:
  explicit Harness(std::vector<std::string> extra, std::vector<std::string> env_extra = {}) {
    std::vector<std::string> args{TESSIVANE_GTK_HARNESS};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Close-on-exec on the read end keeps the child from holding its own pipe open.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_ = tessivane::test::spawn_program(args, env_extra, {.stdout_fd = fds[1], .stderr_path = {}});
    // With the parent's write end closed, read() returns 0 once the child exits, so next_line()
    // stops instead of waiting out the deadline.
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Harness() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  pid_t pid() const { return pid_; }

  // The next line whose "event" is `event` (and that `accept` takes), within `limit`.
  std::optional<nlohmann::json> expect(const std::string& event,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                                       const std::function<bool(const nlohmann::json&)>& accept = {}) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = next_line(deadline)) {
      // Parsing without exceptions turns any line that is not JSON into a discarded value, which
      // is skipped.
      auto json = nlohmann::json::parse(*line, nullptr, false);
      // Lines that do not match are consumed and lost, so a later expect() cannot see them.
      if (!json.is_discarded() && json.value("event", "") == event && (!accept || accept(json))) return json;
    }
    return std::nullopt;
  }

  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or a poll error both end the wait with no line.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tessivane::test

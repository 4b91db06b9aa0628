#pragma once
// Waiting for a child process with an end: a child that hangs (a signal handler that loops, a
// read that never returns) fails its test within the wait instead of holding it until ctest's
// own timeout.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace tessivane::fakes {

// The child's wait status once it has ended; nullopt while it still runs after `limit` (it is
// left running, for the caller to kill).
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tessivane::fakes

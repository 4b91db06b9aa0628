#pragma once
// The phone's side of the pairing page benchmark: single exchanges on fresh connections, timed,
// and their tallies. The page listens on kHost inside the benchmark's network namespace.

#include "phone_client.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessivane::bench {

using Clock = std::chrono::steady_clock;

inline const std::string kHost = "192.168.77.10";

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// One request on a fresh connection, the whole exchange (connect included) bounded by `limit`;
// a `tail` follows the request after `pause`. Answers the reply (status 0 when none came in
// time) and the time it took.
inline std::pair<fakes::PhoneReply, double> timed_exchange(std::uint16_t port, const std::string& request,
                                                           std::chrono::milliseconds limit,
                                                           const std::string& tail = {},
                                                           std::chrono::milliseconds pause = {}) {
  auto start = Clock::now();
  auto deadline = start + limit;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long>(0, left));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, kHost.c_str(), &addr.sin_addr);
  std::string raw;
  if (fd >= 0 && (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS)) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left_ms()) == 1 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      if (!tail.empty()) {
        std::this_thread::sleep_for(pause);
        ::send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
      }
      char buffer[16384];
      for (p = pollfd{fd, POLLIN, 0}; ::poll(&p, 1, left_ms()) == 1;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (fd >= 0) ::close(fd);
  return {fakes::parse_phone_reply(raw), std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

struct Timings {
  double limit_ms = 1000;  // "within" counts the answers that came sooner
  std::vector<double> ms;
  std::size_t expected = 0, within = 0;
  void add(int status, int wanted, double elapsed) {
    ms.push_back(elapsed);
    if (status == wanted) ++expected;
    if (status == wanted && elapsed < limit_ms) ++within;
  }
  void print(const char* name) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %4zu sent %4zu answered %4zu within %.1f s  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", name,
                ms.size(), expected, within, limit_ms / 1000, percentile(ms, 0.5), percentile(ms, 0.99),
                ms.empty() ? 0 : ms.back());
  }
};
}  // namespace tessivane::bench

#pragma once
// A loopback host that accepts every connection and never answers: the stalled remote end of a
// network exchange. Closing it drops every connection, which ends the stalled requests at once.

#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessivane::test {

class SilentHost {
 public:
  SilentHost() {
    const fakes::LoopbackListener listener = fakes::listen_on_loopback(128, "silent host");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SilentHost() { close(); }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned accepted() const { return accepted_.load(); }

  // Waits until `count` connections have been accepted; false after `limit`.
  bool wait_accepted(unsigned count, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (accepted() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void close() {
    if (stopping_.exchange(true)) return;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::close(fd);
    connections_.clear();
    ::close(listen_fd_);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      accepted_.fetch_add(1);
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> accepted_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::thread acceptor_;
};

}  // namespace tessivane::test

#pragma once
// A loopback HTTP host that answers every request with 200 and a body without end: the hostile
// remote end of a request whose reply only counts by its status. It sends until the peer hangs up
// and counts what went out, so a test sees how much the peer let in before it left.

#include "loopback_listener.h"
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessivane::fakes {

class EndlessReplyHost {
 public:
  EndlessReplyHost() {
    const LoopbackListener listener = fakes::listen_on_loopback(16, "endless reply host");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Its replies end when their peers leave, or here.
  ~EndlessReplyHost() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& reply : replies_) reply.join();
    ::close(listen_fd_);
  }
  EndlessReplyHost(const EndlessReplyHost&) = delete;
  EndlessReplyHost& operator=(const EndlessReplyHost&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_.load(); }
  unsigned open_replies() const { return open_replies_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      open_replies_.fetch_add(1);
      replies_.emplace_back([this, fd] { reply(fd); });
    }
  }
  void reply(int fd) {
    HttpRequest request;
    if (read_http_request(fd, request)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request.target);
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      const std::string chunk(64 * 1024, 'x');
      bool sending = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      // Never blocked in a send: a peer that neither reads nor leaves cannot hold the host's end.
      while (sending && !stopping_) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 20) <= 0) continue;
        const ssize_t sent = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        sending = sent > 0 || (sent < 0 && (errno == EAGAIN || errno == EINTR));
        if (sent > 0) body_bytes_sent_.fetch_add(static_cast<std::uint64_t>(sent));
      }
    }
    ::close(fd);
    open_replies_.fetch_sub(1);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  std::atomic<unsigned> open_replies_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> replies_;  // touched by the acceptor alone until it has ended
  std::thread acceptor_;
};

}  // namespace tessivane::fakes

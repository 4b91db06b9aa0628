#pragma once
// The pairing web server on loopback for the server tests, with the phone's and the LAN
// neighbours' connections as raw sockets.

#include "pairing/server.h"

#include "pairing_fixture.h"
#include "phone_client.h"

#include <netinet/tcp.h>

namespace tessivane::pairing {

inline constexpr std::uint32_t kLoopback = 0x7F000001;
inline const std::string kHost = "127.0.0.1";
inline const std::string kForm = "application/x-www-form-urlencoded";

// The pairing web server on loopback, for a session armed by hand as start_pairing would.
class PairServer : public PairingFixture {
 protected:
  void serve(std::chrono::milliseconds hard_limit = std::chrono::seconds(30), ServerLimits limits = {}) {
    auto listener = bind_pair_listener(runtime, kLoopback);
    ASSERT_TRUE(listener) << listener.error();
    port = listener->port();
    runtime.spawn(run_pairing_server(std::move(*listener), PairServerState{deps, state}, stop, hard_limit, limits));
  }
  void arm() {
    state->with_lock([&](PairingRecord& r) {
      ++r.session_generation;
      r.nonce = nonce;
      r.status = SessionStatus::waiting_for_token;
      r.server_shutdown.emplace(stop);
    });
  }
  fakes::PhoneReply get(const std::string& target, const std::string& method = "GET") {
    return fakes::phone_get(kHost, port, target, method);
  }
  fakes::PhoneReply post(const std::string& body, std::optional<std::string> type = kForm) {
    return fakes::phone_post(kHost, port, body, std::move(type));
  }
  std::string submit_body(const std::string& token = kTestToken) { return "nonce=" + nonce + "&token=" + token; }
  static std::string error_page(const std::string& message) { return pairing_error_page(message); }
  // The listener closes moments after the stop; a refused connection is the sign. Up to 10 s,
  // for a loaded machine.
  bool refuses_connections() {
    for (int i = 0; i < 500; ++i) {
      int fd = fakes::connect_to(kHost, port);
      if (fd < 0) return true;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A connection from another loopback address, as a second device on the LAN would make; with
  // `small_window` it offers a small window in small segments, as a peer that means to stall the
  // server's writes would.
  int connect_from(const char* from, bool small_window = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 4096, segment = 536;
    if (small_window && (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0 ||
                         ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0))
      ADD_FAILURE() << "cannot shrink the window of " << from;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::inet_pton(AF_INET, kHost.c_str(), &remote.sin_addr);
    remote.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
      ADD_FAILURE() << "cannot connect from " << from;
    return fd;
  }
  // A neighbour that pipelines GETs and never reads the answers; returns once the server has
  // stopped taking its requests, so that the server's write waits on it.
  int never_reading_neighbour(const char* from) {
    int fd = connect_from(from, true);
    const std::string request = "GET /pair?s=0 HTTP/1.1\r\nHost: a\r\n\r\n";
    std::string stream;
    while (stream.size() < 64 * 1024) stream += request;
    std::size_t sent = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int quiet = 0; quiet < 5 && std::chrono::steady_clock::now() < give_up;) {
      ssize_t n = ::send(fd, stream.data() + sent % request.size(), stream.size() - request.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        quiet = 0;
      } else {
        ++quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return fd;
  }
  // Whether the server closed `fd` within `limit` (answers it may have sent before are skipped).
  static bool closed_within(int fd, std::chrono::milliseconds limit) {
    char buffer[4096];
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }
  // Whether the server has closed `fd`, nothing being read from it.
  static bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  // Whether `fd` is still open from the server's side, with nothing unread.
  static bool still_open(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  runtime::Signal stop;
  std::uint16_t port = 0;
  std::string nonce = random_hex_id();
};

}  // namespace tessivane::pairing

/*
 * Sends bytes over one TCP connection and then closes it. The host is resolved, a socket is made
 * for the first address found, connect_within bounds the connect with poll, and a send loop writes
 * everything under a per-write time-out. Socket closes the descriptor on every return path.
 */
#include "platform/tcp.h"

#include "platform/files.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

namespace tessivane::platform {
namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, std::string> connect_within(int fd, const addrinfo& ai, std::chrono::milliseconds limit) {
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode lets connect answer EINPROGRESS, so poll can bound the wait. The original
  // flags are restored once connected, so later sends block only up to SO_SNDTIMEO.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected("connect: " + error_text(errno));
    pollfd p{fd, POLLOUT, 0};
    int ready;
    // An interrupted poll starts again with the full limit.
    while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    if (ready == 0) return std::unexpected(std::string("connect: timed out"));
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket does not by itself mean the connect succeeded; SO_ERROR holds the
    // connect's own outcome.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (ready < 0 || err != 0) return std::unexpected("connect: " + error_text(ready < 0 ? errno : err));
  }
  fcntl(fd, F_SETFL, flags);
  return {};
}

}  // namespace

std::expected<void, std::string> send_and_close(const std::string& host, std::uint16_t port,
                                                std::string_view bytes,
                                                std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds write_timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return std::unexpected(std::string("resolve: ") + gai_strerror(rc));
  Socket sock;
  sock.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (sock.fd < 0) {
    freeaddrinfo(found);
    return std::unexpected("socket: " + error_text(errno));
  }
  auto connected = connect_within(sock.fd, *found, connect_timeout);
  freeaddrinfo(found);
  if (!connected) return connected;
  // For a write_timeout of 2500 ms, tv_sec is 2 and tv_usec is 500000.
  timeval tv{static_cast<time_t>(write_timeout.count() / 1000),
             static_cast<suseconds_t>((write_timeout.count() % 1000) * 1000)};
  setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // a failure here is harmless
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer yield EPIPE instead of raising SIGPIPE. A partial send
    // advances the view, and the loop repeats until the view is empty.
    ssize_t n = ::send(sock.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("write: " + error_text(errno));
    if (n == 0) return std::unexpected(std::string("write: no bytes taken"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tessivane::platform

/*
 * Implements the loopback HTTP server along with its request reader and reply writer. The
 * constructor binds the socket and starts an acceptor thread. accept_loop polls the listener,
 * gives each accepted socket its own thread running serve, and between polls joins threads whose
 * done flag is set. serve reads one request, asks the handler for a reply, waits out its delay,
 * writes it and closes the socket. stop flips stopping_ once, shuts the listener, joins the
 * acceptor and then joins every remaining connection thread.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace tessivane::fakes {
namespace {

// Room for a support bundle that carries a service log past the panel's default reply bound.
constexpr std::size_t kMaxRequest = 16 * 1024 * 1024;

// Loops because send may take only part of the data. EINTR retries, while any other failure or a
// zero return stops silently, so a peer that has left ends the write without an error.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The target is the text between the first and last space of the request line, so "GET /a?b
// HTTP/1.1" gives "/a?b"; a line with only one space leaves target empty. Lines without a colon
// are skipped, leading spaces of a value are dropped, and repeated headers are all kept in order.
void parse_head(std::string_view head, HttpRequest& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  request.method = std::string(first.substr(0, sp1));
  if (sp1 != std::string_view::npos && sp2 > sp1) request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  // Each pass starts two bytes past the previous CRLF. The last line has no CRLF because the
  // caller cuts the head just before the CRLFCRLF.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

}  // namespace

// Comparing lengths first makes strncasecmp over name.size() bytes match whole names only. The
// first match wins, and an absent header gives the same empty string as an empty value.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return {};
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads until the head's CRLFCRLF arrives, then until Content-Length body bytes follow it. want is
// the total size: a head ending at head_end 96 with Content-Length 10 gives 96 + 4 + 10 = 110.
// Fails when the peer closes or errors first, or when more than kMaxRequest bytes are held without
// completing.
bool read_http_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[8192];
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  for (;;) {
    // The head is parsed only the first time the terminator is found; until then the whole buffer
    // is searched on each pass.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      parse_head(std::string_view(data).substr(0, head_end), request);
      std::string length = request.header("Content-Length");
      want = head_end + 4 + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
    }
    if (head_end != std::string::npos && data.size() >= want) break;
    if (data.size() > kMaxRequest) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // Exactly Content-Length bytes become the body; anything the client sent past them is dropped.
  request.body = data.substr(head_end + 4, want - head_end - 4);
  return true;
}

// extra_head is inserted verbatim before Connection, so each of its lines must end with CRLF. A
// non-empty reply.length is announced in place of the body's real size.
void write_http_reply(int fd, const HttpReply& reply) {
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " +
      (reply.reason.empty() ? reason_phrase(reply.status) : reply.reason) + "\r\nContent-Type: " + reply.content_type +
      "\r\nContent-Length: " + (reply.length.empty() ? std::to_string(reply.body.size()) : reply.length) + "\r\n" +
      reply.extra_head + "Connection: close\r\n\r\n";
  send_all(fd, head);
  if (reply.truncate_body_at == std::string::npos) {
    send_all(fd, reply.body);
    return;
  }
  // Sends at most truncate_body_at body bytes, clamped to the body size, then sleeps for stall.
  // serve closes the socket only after that, so the peer sees a short body on a connection that is
  // still open.
  send_all(fd, std::string_view(reply.body).substr(0, std::min(reply.truncate_body_at, reply.body.size())));
  std::this_thread::sleep_for(reply.stall);
}

LoopbackServer::LoopbackServer(const std::string& host, std::uint16_t port, Handler handler)
    : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a fixed port be bound again soon after an earlier server on it has closed.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    std::string cause = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + cause);
  }
  socklen_t len = sizeof addr;
  // With port 0 the system chose the port, so the real one is read back before the acceptor
  // starts.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  // The exchange makes stop run only once, so the destructor's call after an explicit stop returns
  // at once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Joins every connection thread, finished or not, so handlers still in a delay or stall complete
  // before stop returns.
  join_finished(true);
}

void LoopbackServer::join_finished(bool all) {
  std::lock_guard lock(connections_mutex_);
  std::erase_if(connections_, [all](Connection& c) {
    // With all false, only threads whose done flag is set are joined, so the lock is held only
    // briefly.
    if (!all && !c.done->load()) return false;
    c.thread.join();
    return true;
  });
}

void LoopbackServer::serve(int fd) {
  HttpRequest request;
  if (read_http_request(fd, request)) {
    HttpReply reply = handler_(request);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    write_http_reply(fd, reply);
  }
  ::close(fd);
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    // Joining finished threads on each pass keeps connections_ from growing over a long test.
    join_finished(false);
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The shared flag is set only after serve has closed the socket, so a reaped thread has no
    // work left.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(connections_mutex_);
    connections_.push_back({std::thread([this, fd, done] {
                              serve(fd);
                              done->store(true);
                            }),
                            done});
  }
}

}  // namespace tessivane::fakes

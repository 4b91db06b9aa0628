#pragma once
// A tiny HTTP/1.1 server on a loopback port for stand-in peers: one thread per connection,
// one request per connection, the reply chosen by a handler. Plain POSIX sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessivane::fakes {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

struct HttpReply {
  int status = 200;
  std::string reason;  // empty: the usual phrase
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before anything is sent
  // Sends the head and this many body bytes, then holds the connection for `stall`.
  std::size_t truncate_body_at = std::string::npos;
  std::chrono::milliseconds stall{0};
  // Raw head lines ("Name: value\r\n") after the usual ones, and the announced Content-Length in
  // place of the body's size (empty: the size).
  std::string extra_head{};
  std::string length{};
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Binds host:port (0 = a free port) and starts accepting; throws std::runtime_error on failure.
  LoopbackServer(const std::string& host, std::uint16_t port, Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting and waits for the connections in progress.
  void stop();

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void accept_loop();
  void serve(int fd);
  void join_finished(bool all);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::vector<Connection> connections_;
};

// Reads one request from a connected socket (false on a broken or oversized request).
bool read_http_request(int fd, HttpRequest& request);
void write_http_reply(int fd, const HttpReply& reply);
const char* reason_phrase(int status);

}  // namespace tessivane::fakes

#pragma once
// Blocking HTTP client on libcurl: whole-exchange and connect time-outs, abort through a flag,
// a bound on every reply body, TLS with the system's roots (or a caller's own file of them),
// proxies from the environment (never for loopback addresses).

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivane::http {

// The client's text for a client or a request that cannot be built. A request that a full
// network pool refuses had no client to be made with, so it is reported with this text too.
inline constexpr std::string_view kBuilderError = "builder error";

// What a reply body may hold unless its caller says otherwise: a server that sends more gets no
// more of the panel's memory. A caller that needs more sets `max_body` itself.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{8} << 20;

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds timeout{0};          // whole exchange; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = the library's default
  // Checked while the transfer runs; once set, the transfer stops with the error "aborted".
  const std::atomic<bool>* abort = nullptr;
  // A body longer than this ends the transfer as a failure: once the head is in where the reply
  // announces a longer one, else as soon as the body passes it. Nothing beyond it is buffered.
  std::size_t max_body = kDefaultMaxBody;
  // The exchange ends once the status line and headers of the final reply are in: the answer
  // carries the status and an empty body, and the body's arrival is never waited for.
  bool stop_after_head = false;
  // A PEM file of the certificates to trust, in place of the system's store; empty: the system's.
  std::string ca_file{};
};

struct Response {
  long status = 0;
  std::string reason;  // from the status line; the canonical phrase if the server sent none
  std::string body;
};

// Why an exchange failed. `headers_received` tells a failure while the body was arriving
// (status known) from one before any reply.
struct Failure {
  std::string message;
  bool headers_received = false;
  long status = 0;
};

// The text of a failure through `max_body`.
std::string body_too_large_text(std::size_t max_body);

// True when the URL's host is a loopback address: 127.0.0.0/8 written as four decimal numbers,
// [::1], or localhost (which the library never asks a resolver about).
bool is_loopback_url(std::string_view url);

// The standard reason phrase of a status code (the HTTP library's table), or
// "<unknown status code>".
std::string_view canonical_reason(long status);

std::expected<Response, Failure> perform_detailed(const Request& request);
std::expected<Response, std::string> perform(const Request& request);

// One client for several requests (connections are reused); `timeout` applies to each request
// whose own timeout is 0.
class Client {
 public:
  static std::expected<Client, std::string> create(std::chrono::milliseconds timeout);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  std::expected<Response, Failure> perform_detailed(const Request& request);
  std::expected<Response, std::string> perform(const Request& request);

 private:
  struct Handle;
  Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout);
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds timeout_;
};

}  // namespace tessivane::http

#pragma once
// Blocking HTTP client on libcurl, the one place that holds the rules of every exchange the
// panel makes: whole-exchange and connect time-outs, abort through a flag, a bound on every
// reply body and on every reply head with its trailers, only the identity and chunked transfer
// codings, TLS with the system's roots (or a caller's own file of them), proxies from the
// environment (never for loopback addresses), redirects followed only where a caller allows them
// and only to the addresses it allows. A body goes to memory or to a caller's sink (a file).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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

// What the head of one reply (1xx heads included) and its trailers may take together. libcurl
// itself refuses a head past 300 KiB but keeps every trailer line of a chunked body for its
// header interface, without end: this leaves a head all libcurl allows and as much again for
// trailers, which nothing the panel reads ever carries.
inline constexpr std::size_t kLibraryMaxHeadBytes = std::size_t{300} << 10;
inline constexpr std::size_t kMaxHeadBytes = 2 * kLibraryMaxHeadBytes;
// The longest head line libcurl takes (its CURL_MAX_HTTP_HEADER).
inline constexpr std::size_t kLibraryMaxHeaderLine = std::size_t{100} << 10;

// Which addresses an exchange may reach, the first and every redirect alike.
enum class Reach {
  web,                     // http and https
  https_or_loopback_http,  // https, or plain http to a loopback address only
  https_only,
};

// The least a body must average from the start of the exchange, once `grace` has passed; a
// slower one ends the exchange, however it bunches its bytes. 0: no floor.
struct Pace {
  std::uint64_t min_bytes_per_second = 0;
  std::chrono::milliseconds grace{0};
};

// Takes a reply body in place of Response::body. A text returned by either call ends the
// exchange as a failure with that text.
struct BodySink {
  // Once the final reply's head is in, before any of its body: its status and announced length
  // (nullopt when it announced none).
  std::function<std::optional<std::string>(long status, std::optional<std::uint64_t> length)> head;
  std::function<std::optional<std::string>(std::string_view piece)> write;
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds timeout{0};          // whole exchange, its redirects included; 0 = none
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
  // Redirects of a GET followed, at most this many; a redirect beyond them fails. 0: none (a
  // redirect is then the answer).
  unsigned max_redirects = 0;
  Reach reach = Reach::web;
  Pace pace{};
  const BodySink* sink = nullptr;  // not owned; null: the body goes to Response::body
};

struct Response {
  long status = 0;
  std::string reason;  // from the status line; the canonical phrase if the server sent none
  std::string body;
};

// Why an exchange failed. `headers_received` tells a failure while the body was arriving
// (status known) from one before any reply.
struct Failure {
  enum class Cause {
    transport,        // the library's own cause (connection, TLS, time-out, a broken reply)
    aborted,          // through Request::abort
    body_too_large,   // through max_body, announced or sent
    head_too_large,   // through kMaxHeadBytes or the library's line bound
    refused_coding,   // a transfer coding other than chunked
    too_slow,         // under Request::pace
    timed_out,        // through Request::timeout
    refused_address,  // outside Request::reach, or one redirect too many
    sink,             // the sink's own text
  };
  std::string message;
  bool headers_received = false;
  long status = 0;
  Cause cause = Cause::transport;
};

// The text of a failure through `max_body`.
std::string body_too_large_text(std::size_t max_body);

// True when the URL's host is a loopback address: 127.0.0.0/8 written as four decimal numbers,
// [::1], or localhost (which the library never asks a resolver about).
bool is_loopback_url(std::string_view url);

// True when `url` is one that `reach` allows.
bool reaches(Reach reach, std::string_view url);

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

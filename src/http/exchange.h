#pragma once
// One request of an exchange on a libcurl handle (the first, or a redirect's): the callbacks
// that bound what its reply may take, and the failure it ends with. The HTTP layer's own.

#include "http/client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessivane::http::detail {

// The state of a whole exchange; the fields under "this request" start again with each redirect.
struct Exchange {
  explicit Exchange(const Request& r) : request(&r), start(std::chrono::steady_clock::now()) {}

  const Request* request;
  std::chrono::steady_clock::time_point start;
  Response response;
  std::uint64_t received = 0;  // body bytes of the final reply
  // Set by the callback that stops the transfer, with the sink's or the coding's text.
  std::optional<Failure::Cause> stopped_by;
  std::string stop_text;

  // This request.
  bool follows = false;   // a redirect ends it, to be followed
  bool redirect = false;  // it ended in one
  bool headers_received = false;
  std::string location;                    // of the current reply head, as sent
  std::optional<std::uint64_t> announced;  // Content-Length of the current reply head
  std::size_t head_bytes = 0;              // every head and trailer line so far

  void begin_request(bool may_follow);
};

// Sets the request's options on `curl` for `url`; `timeout` is what is left of the exchange's
// (0: none).
void set_options(CURL* curl, Exchange& ex, const std::string& url, std::chrono::milliseconds timeout,
                 char* error_buffer);

// The failure that `code` stands for, with what the callbacks saw.
Failure failure_of(CURLcode code, const Exchange& ex, const char* error_buffer);

}  // namespace tessivane::http::detail

#include "http/client.h"

#include <boost/beast/http/status.hpp>
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tessivane::http {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  Response response;
  bool headers_received = false;
  const std::atomic<bool>* abort = nullptr;
  std::size_t max_body = 0;
  bool body_too_large = false;
  bool stop_after_head = false;
  bool expects_body = true;                // a reply to HEAD announces a length it never sends
  std::optional<std::uint64_t> announced;  // Content-Length of the current reply head
};

bool starts_with_name(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<std::uint64_t> content_length(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), length);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc{} || end == line.data()) return std::nullopt;
  return length;
}

// A reply that announces more than the bound is refused before any of its body is read.
bool announces_too_much(const Exchange& ex) {
  const long s = ex.response.status;
  return ex.expects_body && s != 204 && s != 304 && ex.announced && *ex.announced > ex.max_body;
}

// Each status line (there may be several: 1xx replies, proxies) starts a new reply head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->headers_received = false;
    ex->announced.reset();
    ex->response.reason.clear();
    std::size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    long code = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec == std::errc{}) ex->response.status = code;
    std::string_view reason(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    if (reason.starts_with(' ')) reason.remove_prefix(1);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.remove_suffix(1);
    ex->response.reason = std::string(reason);
  } else if (starts_with_name(line, "content-length")) {
    ex->announced = content_length(line);
  } else if ((line == "\r\n" || line == "\n") && ex->response.status >= 200) {
    ex->headers_received = true;
    // A wrong count ends the transfer here, before any of the body is read.
    if (ex->stop_after_head) return 0;
    if (announces_too_much(*ex)) {
      ex->body_too_large = true;
      return 0;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (n > ex->max_body - ex->response.body.size()) {
    ex->body_too_large = true;
    return 0;  // stops receiving: nothing beyond the limit is ever buffered
  }
  ex->response.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<Exchange*>(user)->abort;
  return abort && abort->load() ? 1 : 0;
}

// A name that merely starts with "127." (127.example.net) is not an address: it must read as one.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

void set_method_and_body(CURL* curl, const Request& request) {
  if (request.method == "GET") return;
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
}

curl_slist* header_list(const Request& request) {
  curl_slist* list = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
  for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  return list;
}

void set_options(CURL* curl, const Request& request, Exchange& ex, char* error_buffer,
                 std::chrono::milliseconds timeout) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  if (request.abort) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  }
  if (timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!request.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);  // the file alone, never the system's folder
  }
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (is_loopback_url(request.url)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  set_method_and_body(curl, request);
}

std::expected<Response, Failure> run(CURL* curl, const Request& request, std::chrono::milliseconds timeout) {
  Exchange ex;
  ex.abort = request.abort;
  ex.max_body = request.max_body;
  ex.stop_after_head = request.stop_after_head;
  ex.expects_body = request.method != "HEAD";
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = header_list(request);
  set_options(curl, request, ex, error_buffer, timeout);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_reset(curl);
  curl_slist_free_all(headers);
  if (code != CURLE_OK && ex.stop_after_head && ex.headers_received) code = CURLE_OK;
  if (code != CURLE_OK) {
    Failure failure;
    failure.message = code == CURLE_ABORTED_BY_CALLBACK ? "aborted"
                      : ex.body_too_large               ? body_too_large_text(ex.max_body)
                      : error_buffer[0]                 ? error_buffer
                                                        : curl_easy_strerror(code);
    failure.headers_received = ex.headers_received;
    failure.status = ex.headers_received ? ex.response.status : 0;
    return std::unexpected(std::move(failure));
  }
  if (ex.response.reason.empty()) ex.response.reason = std::string(canonical_reason(ex.response.status));
  return std::move(ex.response);
}

}  // namespace

std::string body_too_large_text(std::size_t max_body) {
  return "reply body larger than " + std::to_string(max_body) + " bytes";
}

bool is_loopback_url(std::string_view url) {
  init_curl_once();
  CURLU* u = curl_url();
  if (!u) return false;
  bool loopback = false;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    loopback = is_loopback_host(host);
  curl_free(host);
  curl_url_cleanup(u);
  return loopback;
}

std::string_view canonical_reason(long status) {
  namespace beast_http = boost::beast::http;
  constexpr std::string_view kUnknown = "<unknown status code>";
  if (status < 0 || status > 999) return kUnknown;
  beast_http::status code = beast_http::int_to_status(static_cast<unsigned>(status));
  if (code == beast_http::status::unknown) return kUnknown;
  auto reason = beast_http::obsolete_reason(code);
  return std::string_view(reason.data(), reason.size());
}

struct Client::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
    : handle_(std::move(handle)), timeout_(timeout) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(std::chrono::milliseconds timeout) {
  init_curl_once();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) return std::unexpected(std::string("cannot create a transfer handle"));
  return Client(std::move(handle), timeout);
}

std::expected<Response, Failure> Client::perform_detailed(const Request& request) {
  return run(handle_->curl, request, request.timeout.count() > 0 ? request.timeout : timeout_);
}

std::expected<Response, std::string> Client::perform(const Request& request) {
  auto result = perform_detailed(request);
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

std::expected<Response, Failure> perform_detailed(const Request& request) {
  auto client = Client::create(request.timeout);
  if (!client) return std::unexpected(Failure{client.error()});
  return client->perform_detailed(request);
}

std::expected<Response, std::string> perform(const Request& request) {
  auto result = perform_detailed(request);
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace tessivane::http

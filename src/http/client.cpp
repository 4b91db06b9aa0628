#include "http/client.h"

#include <boost/beast/http/status.hpp>
#include <curl/curl.h>

#include <charconv>
#include <mutex>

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
};

// Each status line (there may be several: 1xx replies, proxies) starts a new reply head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->headers_received = false;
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
  } else if ((line == "\r\n" || line == "\n") && ex->response.status >= 200) {
    ex->headers_received = true;
    // A wrong count ends the transfer here, before any of the body is read.
    if (ex->stop_after_head) return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (ex->max_body > 0 && n > ex->max_body - ex->response.body.size()) {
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

// A proxy never stands between the panel and a loopback address.
bool is_loopback_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool loopback = false;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string_view h(host);
    loopback = h == "localhost" || h == "[::1]" || h.starts_with("127.");
  }
  curl_free(host);
  curl_url_cleanup(u);
  return loopback;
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
  for (const auto& [name, value] : request.headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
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
                      : ex.body_too_large ? "reply body larger than " + std::to_string(ex.max_body) + " bytes"
                      : error_buffer[0]   ? error_buffer
                                          : curl_easy_strerror(code);
    failure.headers_received = ex.headers_received;
    failure.status = ex.headers_received ? ex.response.status : 0;
    return std::unexpected(std::move(failure));
  }
  if (ex.response.reason.empty()) ex.response.reason = std::string(canonical_reason(ex.response.status));
  return std::move(ex.response);
}

}  // namespace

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

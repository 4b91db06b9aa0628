/*
 * Runs HTTP requests on a libcurl easy handle. run loops over run_one, which sets the handle's
 * options through detail::Exchange, performs one request and resets the handle. When a redirect
 * comes back, run_one resolves the redirect against the current URL, and the loop goes on until no
 * redirect remains or max_redirects is passed. The reach check is repeated before every hop, so a
 * redirect cannot leave the addresses the request allows. Client keeps one handle for many
 * requests. The free perform functions build a client for each call.
 */
#include "http/client.h"

#include "http/exchange.h"
#include "platform/network.h"

#include <boost/beast/http/status.hpp>
#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace tessivane::http {
namespace {

// curl_global_init must precede any handle or URL object. call_once makes concurrent first callers
// wait until it has run.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// localhost is the library's own: it is never asked of a resolver.
bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::is_loopback_address(host);
}

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find("://");
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

Failure refused_address(Reach reach, const std::string& url) {
  // Only under https_or_loopback_http does a plain http URL get the loopback text. Every other
  // refused URL is called not https.
  std::string text = reach == Reach::https_or_loopback_http && scheme_of(url) == "http"
                         ? "the address " + url + " is plain http, which is accepted only on a loopback address"
                         : "the address " + url + " is not https";
  return Failure{std::move(text), false, 0, Failure::Cause::refused_address};
}

// `location` read against `base`, as a redirect is followed.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> resolved;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
    resolved = text;
  curl_free(text);
  curl_url_cleanup(u);
  return resolved;
}

// What is left of the exchange's time; nullopt once it is spent.
std::optional<std::chrono::milliseconds> time_left(const detail::Exchange& ex, std::chrono::milliseconds timeout) {
  // With no timeout the exchange never runs out, and 0 ms is passed to set_options as the time
  // left.
  if (timeout.count() <= 0) return std::chrono::milliseconds(0);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ex.start);
  // Example: timeout 5000 ms with 1200 ms spent since ex.start leaves 3800 ms for this hop. All
  // redirects share one budget.
  if (spent >= timeout) return std::nullopt;
  return timeout - spent;
}

// One request of the exchange; true when it ended in a redirect to follow (`url` then names it).
std::expected<bool, Failure> run_one(CURL* curl, detail::Exchange& ex, std::string& url,
                                     std::chrono::milliseconds timeout, bool may_follow) {
  const Request& request = *ex.request;
  auto left = time_left(ex, timeout);
  if (!left)
    return std::unexpected(Failure{"the exchange took longer than " + std::to_string(timeout.count()) + " ms", false, 0,
                                   Failure::Cause::timed_out});
  ex.begin_request(may_follow);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  detail::set_options(curl, ex, url, *left, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(curl);
  // The reset clears every option before the next hop or request. The header list is freed only
  // after perform and reset are done with it.
  curl_easy_reset(curl);
  curl_slist_free_all(headers);
  if (ex.redirect) {
    auto next = resolve(url, ex.location);
    if (!next)
      return std::unexpected(Failure{"the redirect to " + ex.location + " names no address", true, ex.response.status,
                                     Failure::Cause::refused_address});
    url = std::move(*next);
    return true;
  }
  // Under stop_after_head, a transfer that ended after the head was in counts as an answer, not as
  // a failure.
  if (code == CURLE_OK || (request.stop_after_head && ex.headers_received)) return false;
  // What the head bound lets libcurl keep is small enough to go back to the heap's own use: a
  // shell that was sent 100 MB of trailers twice stays at its resting size without a trim.
  return std::unexpected(detail::failure_of(code, ex, error_buffer));
}

std::expected<Response, Failure> run(CURL* curl, const Request& request, std::chrono::milliseconds timeout) {
  detail::Exchange ex(request);
  std::string url = request.url;
  // Only a GET may follow redirects.
  const bool follows = request.max_redirects > 0 && request.method == "GET";
  for (unsigned redirects = 0;; ++redirects) {
    // Any other scheme is the library's to refuse, with its own text.
    if (request.reach != Reach::web && !reaches(request.reach, url))
      return std::unexpected(refused_address(request.reach, url));
    auto redirected = run_one(curl, ex, url, timeout, follows);
    if (!redirected) return std::unexpected(std::move(redirected.error()));
    if (!*redirected) break;
    // The check follows each redirecting hop. With max_redirects 2, the third redirect fails with
    // "more than 2 redirects" before it is followed.
    if (redirects == request.max_redirects)
      return std::unexpected(Failure{"more than " + std::to_string(request.max_redirects) + " redirects", true,
                                     ex.response.status, Failure::Cause::refused_address});
  }
  // Example: a 204 reply without a reason phrase gets "No Content".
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

// https passes under every reach. http needs web, or a loopback host under https_or_loopback_http.
// Any other scheme, or none, fails.
bool reaches(Reach reach, std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return reach == Reach::web || (reach == Reach::https_or_loopback_http && is_loopback_url(url));
}

std::string_view canonical_reason(long status) {
  namespace beast_http = boost::beast::http;
  constexpr std::string_view kUnknown = "<unknown status code>";
  // The range check comes before the cast to unsigned, which would wrap a negative status.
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
  // The request's own timeout becomes the client's default.
  auto client = Client::create(request.timeout);
  // A client that cannot be built fails with cause transport and status 0.
  if (!client) return std::unexpected(Failure{client.error()});
  return client->perform_detailed(request);
}

std::expected<Response, std::string> perform(const Request& request) {
  auto result = perform_detailed(request);
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

}  // namespace tessivane::http

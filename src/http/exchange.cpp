/*
 * Bounds and reads one HTTP exchange through libcurl callbacks that share one Exchange, passed to
 * them as their user pointer. on_header parses each head line (status, Content-Length, Location,
 * Transfer-Encoding). At the blank line that closes a final head, it decides whether the request
 * ends in a redirect, stops early or goes on to its body. on_body weighs every chunk against the
 * body bound before it reaches the sink or the response, and on_progress enforces the abort flag
 * and the average pace. A callback that stops records its cause in the Exchange, and failure_of
 * reports that cause in place of libcurl's own code.
 */
#include "http/exchange.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tessivane::http::detail {
namespace {

// Only the line's characters are lowered, so `name` must already be lower case, and the colon must
// follow the name at once: "Content-Length: 5" matches "content-length" but "Content-Length : 5"
// does not.
bool starts_with_name(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Gives what follows the first colon, without leading spaces or tabs and without any trailing
// whitespace, the CR LF included: "Location:  /next\r\n" gives "/next".
std::string_view header_value(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// A length past 64 bits reads as the largest one, so that it is refused, not ignored.
std::optional<std::uint64_t> content_length(std::string_view line) {
  std::string_view value = header_value(line);
  std::uint64_t length = 0;
  // "1024" gives 1024, while a value that does not start with a digit gives nullopt, which leaves
  // the reply with no announced length so that only on_body's bound applies.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc{} || end == value.data()) return std::nullopt;
  return length;
}

// The first transfer coding other than chunked (libcurl would undo gzip or deflate itself, and
// then nothing would weigh what it writes against what came over the wire); empty when none.
std::string refused_coding(std::string_view line) {
  std::string_view value = header_value(line);
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    std::string lower(coding);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!lower.empty() && lower != "chunked" && lower != "identity") return std::string(coding);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return {};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A reply that announces more than the bound is refused before any of its body is read.
bool announces_too_much(const Exchange& ex) {
  // HEAD, 204 and 304 replies carry no body, so their Content-Length says nothing about what will
  // arrive; with no length announced this is false and on_body alone holds the bound.
  const long s = ex.response.status;
  return ex.request->method != "HEAD" && s != 204 && s != 304 && ex.announced && *ex.announced > ex.request->max_body;
}

std::size_t stop(Exchange& ex, Failure::Cause cause, std::string text = {}) {
  // Returning 0 from a header or write callback, fewer bytes than libcurl handed over, makes
  // libcurl abort the transfer; the recorded cause lets failure_of say why.
  ex.stopped_by = cause;
  ex.stop_text = std::move(text);
  return 0;
}

void read_status_line(Exchange& ex, std::string_view line) {
  // Each status line starts a new head (a 1xx reply, then the final one), so nothing an earlier
  // head announced may carry over.
  ex.headers_received = false;
  ex.location.clear();
  ex.announced.reset();
  ex.response.reason.clear();
  std::size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
  long code = 0;
  // "HTTP/1.1 404 Not Found\r\n" gives 404 and "Not Found"; when no number parses, the status
  // keeps its earlier value and the reason is everything after the first space.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (ec == std::errc{}) ex.response.status = code;
  std::string_view reason(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  if (reason.starts_with(' ')) reason.remove_prefix(1);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.remove_suffix(1);
  ex.response.reason = std::string(reason);
}

// The blank line after a final head: what follows is decided here, before any of the body.
std::size_t end_of_head(Exchange& ex, std::size_t taken) {
  // From here on, on_header counts further lines as trailers without reading them.
  ex.headers_received = true;
  // The redirect is settled before the body bound, so a large body announced by a redirect fails
  // nothing; returning 0 ends the transfer at its head with no stopped_by, and `redirect` marks it
  // to be followed.
  if (ex.follows && is_redirect(ex.response.status) && !ex.location.empty()) {
    ex.redirect = true;
    return 0;
  }
  // Ends the transfer without a cause once the head is in.
  if (ex.request->stop_after_head) return 0;
  if (announces_too_much(ex)) return stop(ex, Failure::Cause::body_too_large);
  // The sink sees the status and the announced length before any body byte and may refuse with its
  // own text.
  if (const BodySink* sink = ex.request->sink; sink && sink->head)
    if (auto refused = sink->head(ex.response.status, ex.announced)) return stop(ex, Failure::Cause::sink, *refused);
  return taken;
}

// Every head line and trailer line passes here (each status line starts a new reply head: 1xx
// replies, proxies), and each counts against the bound before libcurl keeps any more of them.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  // head_bytes adds up every line of this request's heads, 1xx heads and trailers included, until
  // begin_request clears it.
  const std::size_t n = size * count;
  ex.head_bytes += n;
  if (ex.head_bytes > kMaxHeadBytes) return stop(ex, Failure::Cause::head_too_large);
  std::string_view line(data, n);
  if (ex.headers_received) return n;  // a trailer: counted, never read
  if (line.starts_with("HTTP/")) {
    read_status_line(ex, line);
  } else if (starts_with_name(line, "content-length")) {
    ex.announced = content_length(line);
  } else if (starts_with_name(line, "location")) {
    ex.location = std::string(header_value(line));
  } else if (starts_with_name(line, "transfer-encoding")) {
    if (std::string coding = refused_coding(line); !coding.empty())
      return stop(ex, Failure::Cause::refused_coding, coding);
  } else if ((line == "\r\n" || line == "\n") && ex.response.status >= 200) {
    return end_of_head(ex, n);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  // Weighing n against max_body - received cannot overflow, since received never passes max_body:
  // with a bound of 1000 and 900 received, a 200-byte chunk is refused whole, as 200 > 100.
  const std::size_t n = size * count;
  // Nothing beyond the bound is ever kept or written, whether the length was false or missing.
  if (n > ex.request->max_body - ex.received) return stop(ex, Failure::Cause::body_too_large);
  if (const BodySink* sink = ex.request->sink) {
    if (auto failed = sink->write(std::string_view(data, n))) return stop(ex, Failure::Cause::sink, *failed);
  } else {
    ex.response.body.append(data, n);
  }
  // Only accepted bytes count; on_progress weighs them against the pace.
  ex.received += n;
  return n;
}

// libcurl calls this often while bytes flow and about once a second while none do.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  const Request& r = *ex.request;
  // A nonzero return aborts the transfer; the comma operator records the cause first.
  if (r.abort && r.abort->load()) return (void)stop(ex, Failure::Cause::aborted), 1;
  if (r.pace.min_bytes_per_second == 0) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ex.start);
  // Time runs from the exchange's start, redirects included, but `received` counts only the final
  // reply's body.
  if (elapsed <= r.pace.grace) return 0;
  // At 1000 bytes a second and 10 000 ms elapsed, 10 000 bytes are owed; fewer received stops the
  // transfer as too slow.
  const auto owed = static_cast<std::uint64_t>(elapsed.count()) * r.pace.min_bytes_per_second / 1000;
  if (ex.received < owed) return (void)stop(ex, Failure::Cause::too_slow), 1;
  return 0;
}

void set_method_and_body(CURL* curl, const Request& request) {
  if (request.method == "GET") return;
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  // POSTFIELDS makes the request a POST and CUSTOMREQUEST only swaps the method word; libcurl does
  // not copy POSTFIELDS, so request.body must stay alive and unchanged until the transfer ends.
  if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  // With the size given, libcurl does not measure the body with strlen, so it may be empty or hold
  // NUL bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
}

std::string cause_text(const Exchange& ex) {
  const Request& r = *ex.request;
  // Runs only once a callback stopped the transfer, so stopped_by is set; the sink cause and any
  // other unlisted cause answer the text kept by stop.
  switch (*ex.stopped_by) {
    case Failure::Cause::aborted: return "aborted";
    case Failure::Cause::body_too_large: return body_too_large_text(r.max_body);
    case Failure::Cause::head_too_large:
      return "reply head and trailers larger than " + std::to_string(kMaxHeadBytes) + " bytes";
    case Failure::Cause::refused_coding:
      return "reply with the transfer coding \"" + ex.stop_text + "\" refused: only chunked is taken";
    case Failure::Cause::too_slow:
      return "the reply came slower than " + std::to_string(r.pace.min_bytes_per_second) + " bytes a second on average";
    default: return ex.stop_text;
  }
}

}  // namespace

// Clears only what belongs to one request; start, received and stopped_by span the exchange, so
// the pace and an earlier stop survive a redirect.
void Exchange::begin_request(bool may_follow) {
  follows = may_follow;
  redirect = false;
  headers_received = false;
  location.clear();
  announced.reset();
  head_bytes = 0;
  response = Response{};
}

void set_options(CURL* curl, Exchange& ex, const std::string& url, std::chrono::milliseconds timeout,
                 char* error_buffer) {
  const Request& request = *ex.request;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, as a multithreaded program needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.reach == Reach::https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  // Every callback gets &ex, so the Exchange must outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  // A timeout of 0 or less sets none.
  if (timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!request.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);  // the file alone, never the system's folder
  }
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // A loopback URL never goes through a proxy, whatever the environment names.
  if (is_loopback_url(url)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  set_method_and_body(curl, request);
}

Failure failure_of(CURLcode code, const Exchange& ex, const char* error_buffer) {
  Failure failure;
  failure.headers_received = ex.headers_received;
  // A status is reported only once a final head has ended; otherwise 0.
  failure.status = ex.headers_received ? ex.response.status : 0;
  // A callback's stop reaches here from libcurl as a write error or an abort, so its recorded
  // cause is reported instead.
  if (ex.stopped_by) {
    failure.cause = *ex.stopped_by;
    failure.message = cause_text(ex);
    return failure;
  }
  // The error buffer holds libcurl's more specific text when it was filled; otherwise the code's
  // generic text.
  failure.message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT) failure.cause = Failure::Cause::timed_out;
  // libcurl refuses a head line past its bound as if memory had run out (in the head nothing else
  // takes memory worth the name).
  if (code == CURLE_OUT_OF_MEMORY && !ex.headers_received) {
    failure.cause = Failure::Cause::head_too_large;
    failure.message = "reply refused: a header line longer than " + std::to_string(kLibraryMaxHeaderLine) + " bytes (" +
                      failure.message + ")";
  }
  return failure;
}

}  // namespace tessivane::http::detail

#include "shell/updater/download.h"

#include "http/client.h"
#include "platform/files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace tessivane::updater {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  const DownloadEvents* events = nullptr;
  const DownloadLimits* limits = nullptr;
  bool started = false;
  std::uint64_t received = 0;
  bool too_large = false;
  int write_error = 0;
};

void announce_start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.events->started)
    t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // A body with no length (or a false one) is cut where it passes the bound: nothing beyond it
  // reaches the disk.
  if (length > t.limits->max_bytes - t.received) {
    t.too_large = true;
    return 0;
  }
  announce_start(t);
  for (std::size_t written = 0; written < length;) {
    ssize_t n = ::write(t.fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t.write_error = n < 0 ? errno : EIO;
      return 0;  // makes curl stop with a write error
    }
    written += static_cast<std::size_t>(n);
  }
  t.received += length;
  if (t.events->progress) t.events->progress(length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& stopped = static_cast<Transfer*>(user)->limits->stopped;
  return stopped && stopped() ? 1 : 0;
}

void set_limits(CURL* curl, const DownloadLimits& limits) {
  const char* protocols = limits.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // An announced length above the bound is refused before the body starts.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // No limit on the whole exchange, as a package may be large; a download that makes no real
  // progress for the stall limit ends.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_limit.count()));
  if (!limits.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, limits.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
}

void set_options(Transfer& t, const std::string& url, char* error_buffer) {
  CURL* curl = t.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  set_limits(curl, *t.limits);
}

std::string failure_text(CURL* curl, CURLcode code, const Transfer& t, const char* error_buffer) {
  if (code == CURLE_WRITE_ERROR && t.write_error != 0)
    return "cannot write the package: " + platform::error_text(t.write_error);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return package_too_large(t.limits->max_bytes);
  if (code == CURLE_ABORTED_BY_CALLBACK) return "aborted";
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return "HTTP " + std::to_string(status) + " " + std::string(http::canonical_reason(status));
  }
  std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && t.limits->https_only)
    return "the update path started on https and may not leave it (" + cause + ")";
  return cause;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

std::string package_too_large(std::uint64_t max_bytes) {
  return "the package is larger than " + std::to_string(max_bytes) + " bytes, the most an update may be";
}

std::string package_file_name(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string name;
  char* path = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK) {
    std::string_view p(path);
    name = std::string(p.substr(p.rfind('/') + 1));
  }
  curl_free(path);
  curl_url_cleanup(u);
  return name;
}

std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& file,
                                                  const DownloadEvents& events, const DownloadLimits& limits) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Transfer t;
  t.events = &events;
  t.limits = &limits;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("cannot create a transfer handle"));
  t.curl = curl.get();
  t.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t.fd < 0) return std::unexpected("cannot create " + file.string() + ": " + platform::error_text(errno));
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_options(t, url, error_buffer);
  CURLcode code = curl_easy_perform(t.curl);
  std::expected<void, std::string> result;
  if (code != CURLE_OK)
    result = std::unexpected(failure_text(t.curl, code, t, error_buffer));
  else
    announce_start(t);  // an empty body still gets its start
  if (::close(t.fd) != 0 && result)
    result = std::unexpected("cannot write the package: " + platform::error_text(errno));
  if (!result) return result;
  if (events.finished) events.finished();
  return {};
}

}  // namespace tessivane::updater

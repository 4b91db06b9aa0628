#include "shell/updater/download.h"

#include "http/client.h"
#include "platform/files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tessivane::updater {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  const DownloadEvents* events = nullptr;
  const std::atomic<bool>* abort = nullptr;
  bool started = false;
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
  if (t.events->progress) t.events->progress(length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<Transfer*>(user)->abort;
  return abort && abort->load() ? 1 : 0;
}

void set_options(Transfer& t, const std::string& url, char* error_buffer) {
  CURL* curl = t.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // A package may be large: no limit on the whole exchange, but a connection that stalls for a
  // minute ends it.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
}

std::string failure_text(CURL* curl, CURLcode code, const Transfer& t, const char* error_buffer) {
  if (code == CURLE_WRITE_ERROR && t.write_error != 0)
    return "cannot write the package: " + platform::error_text(t.write_error);
  if (code == CURLE_ABORTED_BY_CALLBACK) return "aborted";
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return "HTTP " + std::to_string(status) + " " + std::string(http::canonical_reason(status));
  }
  return error_buffer[0] ? error_buffer : curl_easy_strerror(code);
}

}  // namespace

std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& file,
                                                  const DownloadEvents& events,
                                                  const std::atomic<bool>* abort) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Transfer t;
  t.events = &events;
  t.abort = abort;
  t.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t.fd < 0) return std::unexpected("cannot create " + file.string() + ": " + platform::error_text(errno));
  t.curl = curl_easy_init();
  if (!t.curl) {
    ::close(t.fd);
    return std::unexpected(std::string("cannot create a transfer handle"));
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_options(t, url, error_buffer);
  CURLcode code = curl_easy_perform(t.curl);
  std::expected<void, std::string> result;
  if (code != CURLE_OK) result = std::unexpected(failure_text(t.curl, code, t, error_buffer));
  else announce_start(t);  // an empty body still gets its start
  curl_easy_cleanup(t.curl);
  if (::close(t.fd) != 0 && result) result = std::unexpected("cannot write the package: " + platform::error_text(errno));
  if (!result) return result;
  if (events.finished) events.finished();
  return {};
}

}  // namespace tessivane::updater

/*
 * Downloads a package by handing the HTTP layer a body sink that writes into a freshly created
 * file. The sink first checks the status and reports the announced size only for a 2xx reply. It
 * then writes each chunk in full before reporting that chunk's length. Failures of the HTTP layer
 * become texts that name the request's own bounds, and the file is closed whether the exchange
 * succeeded or not.
 */
#include "shell/updater/download.h"

#include "platform/files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessivane::updater {
namespace {

constexpr unsigned kMaxRedirects = 5;

// The package file as the body's sink: nothing but a 2xx body reaches it.
struct PackageFile {
  int fd = -1;
  const DownloadEvents* events = nullptr;

  // A non-2xx status ends the exchange with a text such as "HTTP 404 " followed by the reason.
  // started is called only once the status has passed.
  std::optional<std::string> head(long status, std::optional<std::uint64_t> length) const {
    if (status < 200 || status > 299)
      return "HTTP " + std::to_string(status) + " " + std::string(http::canonical_reason(status));
    if (events->started) events->started(length);
    return std::nullopt;
  }

  std::optional<std::string> write(std::string_view piece) const {
    for (std::size_t written = 0; written < piece.size();) {
      ssize_t n = ::write(fd, piece.data() + written, piece.size() - written);
      // An interrupted write is retried, and a short write continues from where it stopped. A
      // write of zero bytes counts as an I/O error.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "cannot write the package: " + platform::error_text(n < 0 ? errno : EIO);
      written += static_cast<std::size_t>(n);
    }
    // Reports the whole chunk once all of it is written, not each partial write.
    if (events->progress) events->progress(piece.size());
    return std::nullopt;
  }
};

std::string failure_text(const http::Failure& failure, const PackageRequest& request) {
  using Cause = http::Failure::Cause;
  switch (failure.cause) {
    // Causes tied to a bound are told in terms of that bound; for example, a pace of 16384 gives
    // "the download fell below an average of 16384 bytes a second".
    case Cause::body_too_large: return package_too_large(request.bounds.max_bytes);
    case Cause::too_slow:
      return "the download fell below an average of " + std::to_string(request.bounds.pace.min_bytes_per_second) +
             " bytes a second";
    case Cause::timed_out:
      return "the download did not end within " + std::to_string(request.bounds.deadline.count()) + " seconds";
    case Cause::refused_address:
      if (request.reach == http::Reach::https_only)
        return "the update path started on https and may not leave it (" + failure.message + ")";
      return failure.message;
    default: return failure.message;
  }
}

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
    // With no '/' in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    name = std::string(p.substr(p.rfind('/') + 1));
  }
  curl_free(path);
  curl_url_cleanup(u);
  return name;
}

std::expected<void, std::string> download_to_file(const PackageRequest& request, const DownloadEvents& events) {
  // O_EXCL makes the open fail when the file already exists, and O_NOFOLLOW refuses a symbolic
  // link as the last component, so only a new file is written.
  PackageFile file{::open(request.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600), &events};
  if (file.fd < 0)
    return std::unexpected("cannot create " + request.file.string() + ": " + platform::error_text(errno));
  const http::BodySink sink{
      .head = [&file](long status, std::optional<std::uint64_t> length) { return file.head(status, length); },
      .write = [&file](std::string_view piece) { return file.write(piece); },
  };
  const http::Request get{
      .url = request.url,
      .timeout = request.bounds.deadline,
      .connect_timeout = std::chrono::seconds(30),
      .abort = request.abort,
      .max_body = static_cast<std::size_t>(request.bounds.max_bytes),
      .ca_file = request.ca_file,
      .max_redirects = kMaxRedirects,
      .reach = request.reach,
      .pace = request.bounds.pace,
      .sink = &sink,
  };
  auto fetched = http::perform_detailed(get);
  std::expected<void, std::string> result;
  if (!fetched) result = std::unexpected(failure_text(fetched.error(), request));
  // A close error is reported only when the download itself succeeded; an earlier failure keeps
  // its own text.
  if (::close(file.fd) != 0 && result)
    result = std::unexpected("cannot write the package: " + platform::error_text(errno));
  if (!result) return result;
  // finished runs only after a successful close. On failure the partial file stays in place for
  // the caller to remove.
  if (events.finished) events.finished();
  return {};
}

}  // namespace tessivane::updater

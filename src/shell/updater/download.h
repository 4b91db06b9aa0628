#pragma once
// Streams an update package to a file with libcurl, reporting its announced size and every
// received chunk as it arrives. The download is bounded in size and in how slowly it may run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::updater {

// Some seven times the panel's own build: room for growth, none for a server that sends without end.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
// A download below this rate for its stall limit makes no real progress and ends.
inline constexpr long kMinBytesPerSecond = 1024;

struct DownloadEvents {
  // Once, before the first chunk: the announced size (nullopt when the server sent none).
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // Once the whole body has arrived.
  std::function<void()> finished;
};

struct DownloadLimits {
  std::uint64_t max_bytes = kMaxPackageBytes;
  std::chrono::seconds stall_limit{60};
  // Once the update path is on https, the package and every redirect on its way must stay there.
  bool https_only = false;
  std::string ca_file;  // PEM certificates to trust in place of the system's store; empty: the system's
  // Asked while the transfer runs; true ends it with "aborted".
  std::function<bool()> stopped;
};

// Writes the body of a GET of `url` to `file`, which must not exist yet (created 0600).
// Redirects are followed; an HTTP error status fails. A failure is the cause alone; the caller
// removes what was written.
std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& file,
                                                  const DownloadEvents& events, const DownloadLimits& limits);

// The file name that a package address names: the last segment of its path, percent-decoded;
// empty when the address has none.
std::string package_file_name(std::string_view url);

// The text of a package refused for its size.
std::string package_too_large(std::uint64_t max_bytes);

}  // namespace tessivane::updater

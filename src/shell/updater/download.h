#pragma once
// Streams an update package to a file: an exchange of the HTTP layer whose body goes to the file,
// reporting its announced size and every received chunk as it arrives. The download is bounded in
// size, in pace and in time as a whole, so that it always ends.

#include "http/client.h"

#include <atomic>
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

// How far a package download may go; the one home of these figures (tests set smaller ones).
struct PackageBounds {
  std::uint64_t max_bytes = kMaxPackageBytes;
  // An average of 16 KiB/s from the start, once the first minute has passed: a 128 kbit/s line
  // clears it, and bursts between long pauses cannot keep a trickle alive.
  http::Pace pace{.min_bytes_per_second = 16 << 10, .grace = std::chrono::seconds(60)};
  // The whole download, redirects included: the panel's own build, some 72 MiB, takes 77 minutes
  // at the least pace, so a line that keeps that pace clears this with time to spare.
  std::chrono::seconds deadline{std::chrono::hours(2)};
};

struct DownloadEvents {
  // Once, before the first chunk: the announced size (nullopt when the server sent none).
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // Once the whole body has arrived.
  std::function<void()> finished;
};

// One package download: where from, where to, and the rules its path is held to.
struct PackageRequest {
  std::string url;
  std::filesystem::path file;  // must not exist yet (created 0600)
  PackageBounds bounds{};
  // The manifest's own rule: a path that started on https stays there; one that started on a
  // loopback http address may go on only to https or to another loopback address.
  http::Reach reach = http::Reach::https_only;
  std::string ca_file{};  // PEM certificates to trust in place of the system's store; empty: the system's
  const std::atomic<bool>* abort = nullptr;  // once set, the download ends with "aborted"
};

// Writes the body of a GET of `request.url` to `request.file`. Up to five redirects are followed;
// an HTTP error status fails. A failure is the cause alone; the caller removes what was written.
std::expected<void, std::string> download_to_file(const PackageRequest& request, const DownloadEvents& events);

// The file name that a package address names: the last segment of its path, percent-decoded;
// empty when the address has none.
std::string package_file_name(std::string_view url);

// The text of a package refused for its size.
std::string package_too_large(std::uint64_t max_bytes);

}  // namespace tessivane::updater

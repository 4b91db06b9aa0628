#pragma once
// Streams an update package to a file with libcurl, reporting its announced size and every
// received chunk as it arrives.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessivane::updater {

struct DownloadEvents {
  // Once, before the first chunk: the announced size (nullopt when the server sent none).
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // Once the whole body has arrived.
  std::function<void()> finished;
};

// Writes the body of a GET of `url` to `file`, which must not exist yet (created 0600).
// Redirects are followed; an HTTP error status fails. A failure is the cause alone.
std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& file,
                                                  const DownloadEvents& events,
                                                  const std::atomic<bool>* abort = nullptr);

}  // namespace tessivane::updater

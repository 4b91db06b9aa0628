#pragma once
// A piece reader that reads as the platform does, but lets a test give the file new bytes
// between two reads: written in place, as a rotation that empties the file and the service's
// next lines do.

#include "diagnostics/log_lines.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessivane::test {

// Before read number k (counted from 1), `rewrite(k)` may answer the file's new bytes.
inline diagnostics::PieceReader rewriting_reads(const std::filesystem::path& path,
                                                std::function<std::optional<std::string>(int read)> rewrite) {
  auto reads = std::make_shared<int>(0);
  return [path, rewrite, reads](const platform::RegularFile& file, std::uint64_t offset, std::span<char> buffer) {
    if (auto bytes = rewrite(++*reads)) std::ofstream(path, std::ios::binary | std::ios::trunc) << *bytes;
    return platform::read_some_at(file, offset, buffer);
  };
}

// Rewrites once, before read number `at`.
inline diagnostics::PieceReader rewrite_before_read(const std::filesystem::path& path, int at, std::string bytes) {
  return rewriting_reads(path, [at, bytes](int read) { return read == at ? std::optional(bytes) : std::nullopt; });
}

}  // namespace tessivane::test

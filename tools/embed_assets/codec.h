#pragma once
// Compression used when the asset store is built.

#include <string>
#include <string_view>
#include <vector>

namespace tessivane::tools {

enum class BrotliMode { generic, text };

// One Brotli stream of `plain` at the highest quality; throws std::runtime_error on failure.
std::vector<unsigned char> brotli_compress(std::string_view plain, BrotliMode mode);

}  // namespace tessivane::tools

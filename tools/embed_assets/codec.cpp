/*
 * Compresses a buffer into one Brotli stream in a single call. The output vector is first sized to
 * the encoder's worst-case bound for the input length, then filled, then shrunk to the size the
 * encoder reports back.
 */
#include "codec.h"

#include <stdexcept>

#include <brotli/encode.h>

namespace tessivane::tools {

std::vector<unsigned char> brotli_compress(std::string_view plain, BrotliMode mode) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  const BROTLI_BOOL ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
      mode == BrotliMode::text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  if (ok != BROTLI_TRUE) throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

}  // namespace tessivane::tools

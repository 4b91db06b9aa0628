#include "codec.h"

#include <stdexcept>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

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

std::string sha256_policy_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

}  // namespace tessivane::tools

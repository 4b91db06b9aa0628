/*
 * Builds the quoted policy source by hashing the bytes with SHA-256 and Base64-encoding the
 * 32-byte digest.
 */
#include "shell/policy_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tessivane::shell {

std::string sha256_policy_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Holds 44 Base64 characters for 32 bytes (4 for each started group of 3) plus the NUL that
  // EVP_EncodeBlock appends.
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

}  // namespace tessivane::shell

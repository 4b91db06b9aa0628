/*
 * Gives the asset tests a fixed UI build to work against. fixture_assets supplies its table, and
 * fixture_dist and read_fixture reach the files themselves. Two constants name its hashed script
 * and style keys. sha256_source computes CSP hash sources with OpenSSL so tests can compare them
 * with what the table and the served policy hold.
 */
#pragma once
// The fixture UI build and helpers shared by the asset tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/asset_table.h"

namespace tessivane::test {

shell::AssetTable fixture_assets();

inline std::filesystem::path fixture_dist() {
  return std::filesystem::path(TESSIVANE_SOURCE_DIR) / "tests/fixtures/assets/dist";
}

inline std::string read_fixture(const std::string& relative) {
  // The relative path has no leading "/", or the join would start from the filesystem root.
  std::ifstream in(fixture_dist() / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline constexpr const char* kFixtureScript = "/assets/index-F1xtur3s.js";
inline constexpr const char* kFixtureStyle = "/assets/index-5tyl3d0c.css";

// 'sha256-…' of `bytes`, computed here independently of the generator.
inline std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // A 32-byte digest encodes to 44 Base64 characters plus a terminating NUL, well within 64 bytes.
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  // The length returned excludes the NUL, so the result is 8 + 44 + 1 = 53 characters.
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

}  // namespace tessivane::test

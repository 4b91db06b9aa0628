#pragma once
// Minisign signatures of update packages, checked with OpenSSL. Only the prehashed form ("ED":
// Ed25519 over the BLAKE2b-512 digest of the file) is accepted; the legacy form ("Ed", Ed25519
// over the whole file) is refused. The global signature over the trusted comment is always
// checked, and the trusted comment must name the version that the package is offered as and,
// where it names a file, the file that the package is offered as.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (padding required, no white space).
std::optional<std::string> decode_base64(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

// From the Base64 text of a whole minisign public-key file (comment line and key line). The
// cause of a failure comes without a prefix.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_key_file);

// From the text of a .minisig file (four lines). The cause of a failure comes without a prefix.
std::expected<Signature, std::string> parse_signature(std::string_view minisig_text);

// BLAKE2b-512 of a file's bytes.
std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_file(const std::filesystem::path& file);

// Checks `package` against `signature` (the .minisig text) and `key`, that the trusted comment
// holds the field "version:" + `version`, and that each "file:" field of it names `file_name`
// (the last segment of the package's address). A failure is the full error text.
std::expected<void, std::string> verify_package(const PublicKey& key, std::string_view signature,
                                                const std::filesystem::path& package, std::string_view version,
                                                std::string_view file_name);

}  // namespace tessivane::updater

/*
 * Reads minisign public-key and signature files and checks an update package against them with
 * OpenSSL. parse_public_key decodes a Base64 key file into its key id and Ed25519 key.
 * parse_signature splits a four-line .minisig text into algorithm, key id, signature, trusted
 * comment and global signature. verify_package takes these steps in order: it parses the
 * signature, refuses every algorithm but "ED", matches key ids, hashes the package with
 * BLAKE2b-512 and verifies that digest. It then verifies the global signature over the signature
 * bytes followed by the trusted comment, and checks the comment's version and file fields. The
 * first failing step becomes a signature_rejected text.
 */
#include "shell/updater/minisign.h"

#include "shell/updater/texts.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace tessivane::updater {
namespace {

// Both prefixes include the trailing blank, so the trusted comment that parse_signature stores
// starts right after it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Maps one character of the standard alphabet to its 6-bit value, 0 to 63. Anything else gives -1,
// the padding sign '=' included, and decode_base64 treats -1 as a failure.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits at line feeds; a carriage return before a line feed belongs to the line break. A last
// line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A text that ends with a line feed stops after its last line, so "a\nb\n" gives the same two
  // lines as "a\nb". An empty text gives no lines.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a further line feed, the rest was the last line. The break keeps the loop from
    // running again on the same text.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes starting at offset `at` into a fixed array, or gives nullopt when the string is
// too short. For example, take<32> at offset 10 needs at least 42 bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> take(const std::string& bytes, std::size_t at) {
  if (bytes.size() < at + N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes.data() + at, N);
  return out;
}

struct EvpKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Uses OpenSSL's one-shot Ed25519 interface: the digest argument of EVP_DigestVerifyInit is null,
// and the whole message goes to a single EVP_DigestVerify call. Any setup failure counts as a
// failed check, so callers see only true or false.
bool ed25519_verify(const PublicKey& key, const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                    std::size_t length) {
  std::unique_ptr<EVP_PKEY, EvpKeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, length) == 1;
}

// The comment's fields, separated by blanks or tabs.
std::vector<std::string_view> comment_fields(std::string_view comment) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // A field is kept only when end > at, so runs of blanks or tabs give no empty fields: "a  b"
  // yields a and b.
  while (at < comment.size()) {
    auto end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    if (end > at) fields.push_back(comment.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

bool names_version(std::string_view comment, std::string_view version) {
  // The field must equal version:<version> exactly. For version 2.4.0 the comment "timestamp:1
  // version:2.4.0" matches, while version:2.4.01 or version:2.4 does not.
  const std::string wanted = "version:" + std::string(version);
  for (auto field : comment_fields(comment))
    if (field == wanted) return true;
  return false;
}

// The first `file:` field that names another file than `file_name`; nullopt when every one
// names it, or there is none (releases signed without the field stay accepted).
std::optional<std::string_view> other_file(std::string_view comment, std::string_view file_name) {
  constexpr std::string_view kFile = "file:";
  for (auto field : comment_fields(comment))
    if (field.starts_with(kFile) && field.substr(kFile.size()) != file_name) return field.substr(kFile.size());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Only whole groups of four characters are accepted. Each group decodes to three bytes, or fewer
  // in a padded last group.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    // Padding is recognised only in the last group; an '=' anywhere else reaches base64_value and
    // fails. "TQ==" gives pad 2 and one byte, "TWE=" gives pad 1 and two bytes.
    if (i + 4 == text.size() && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      int v = base64_value(text[i + static_cast<std::size_t>(j)]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // The missing 6-bit slots are filled with zeros so the bytes stay aligned at bits 16, 8 and 0.
    // Only 3 - pad of those bytes are emitted.
    group <<= 6 * pad;
    out.push_back(static_cast<char>(group >> 16 & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  char digits[3];
  // Bytes are printed last first, as the digits of a little-endian number: the id 01 02 03 04 05
  // 06 07 08 prints as 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_key_file) {
  // The key file arrives Base64-encoded, and its second line is Base64 again, so decoding happens
  // twice.
  auto file = decode_base64(base64_key_file);
  if (!file) return std::unexpected(std::string("not Base64 text"));
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(std::string("not a minisign public-key file (a comment line and a key line)"));
  auto key_line = decode_base64(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte key at
  // offset 10. This size check is what makes both take calls below succeed.
  if (!key_line || key_line->size() != 42)
    return std::unexpected(std::string("the key line is not the Base64 text of 42 bytes"));
  if (key_line->substr(0, 2) != "Ed") return std::unexpected(std::string("the key is not an Ed25519 minisign key"));
  PublicKey key;
  key.key_id = *take<8>(*key_line, 2);
  key.key = *take<32>(*key_line, 10);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view minisig_text) {
  auto lines = split_lines(minisig_text);
  // The lines run: untrusted comment, signature line, trusted comment, global signature. A
  // trailing line feed adds no fifth line.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto signature_line = decode_base64(lines[1]);
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature. The
  // algorithm is checked only later, in verify_package, so both tags parse here.
  if (!signature_line || signature_line->size() != 74)
    return std::unexpected(std::string("the signature line is not the Base64 text of 74 bytes"));
  auto global_line = decode_base64(lines[3]);
  if (!global_line || global_line->size() != 64)
    return std::unexpected(std::string("the global signature is not the Base64 text of 64 bytes"));
  Signature signature;
  signature.algorithm = signature_line->substr(0, 2);
  signature.key_id = *take<8>(*signature_line, 2);
  signature.signature = *take<64>(*signature_line, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  signature.global_signature = *take<64>(*global_line, 0);
  return signature;
}

std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  // The file is hashed in 64 KiB pieces, so a large package is never held in memory at once. The
  // loop ends at end of file or on a read error, and bad() then tells the two apart.
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::unexpected(std::string("BLAKE2b-512 failed"));
  return digest;
}

std::expected<void, std::string> verify_package(const PublicKey& key, std::string_view signature_text,
                                                const std::filesystem::path& package, std::string_view version,
                                                std::string_view file_name) {
  auto signature = parse_signature(signature_text);
  if (!signature) return std::unexpected(texts::signature_rejected(signature.error()));
  // The legacy tag gets its own message, so an old-style release is told apart from an unknown
  // algorithm.
  if (signature->algorithm == "Ed")
    return std::unexpected(
        texts::signature_rejected("legacy Ed signature (not prehashed); only prehashed ED signatures are accepted"));
  if (signature->algorithm != "ED") return std::unexpected(texts::signature_rejected("unknown signature algorithm"));
  if (signature->key_id != key.key_id)
    return std::unexpected(texts::signature_rejected("signed with key " + key_id_text(signature->key_id) +
                                                     ", but the update key is " + key_id_text(key.key_id)));
  auto digest = blake2b_file(package);
  if (!digest) return std::unexpected(texts::signature_rejected(digest.error()));
  // The prehashed form signs the 64-byte BLAKE2b-512 digest, not the file's bytes.
  if (!ed25519_verify(key, signature->signature, digest->data(), digest->size()))
    return std::unexpected(
        texts::signature_rejected("the package does not match its signature (tampered or corrupted download)"));
  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  // Editing the comment, or moving it to another signature, fails this check.
  std::string global(signature->signature.begin(), signature->signature.end());
  global += signature->trusted_comment;
  if (!ed25519_verify(key, signature->global_signature, reinterpret_cast<const std::uint8_t*>(global.data()),
                      global.size()))
    return std::unexpected(texts::signature_rejected("the trusted comment does not match its signature"));
  // Version and file fields are read only after the global signature holds, so they are signed
  // values.
  if (!names_version(signature->trusted_comment, version))
    return std::unexpected(texts::signature_rejected("the trusted comment \"" + signature->trusted_comment +
                                                     "\" does not name the offered version " + std::string(version)));
  if (auto other = other_file(signature->trusted_comment, file_name))
    return std::unexpected(texts::signature_rejected("the package was signed as the file \"" + std::string(*other) +
                                                     "\", but is offered as \"" + std::string(file_name) + "\""));
  return {};
}

}  // namespace tessivane::updater

// The signature check against packages signed by the real minisign tool.
#include "config/update_key.h"
#include "fake_update_server.h"
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessivane::updater {
namespace {

namespace fs = std::filesystem;

// Replaces the text of the minisig's line `index` (0-based).
std::string with_line(const std::string& minisig, std::size_t index, const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < minisig.size()) {
    auto end = minisig.find('\n', at);
    lines.push_back(minisig.substr(at, end - at));
    // When no newline remains, end is npos, so substr takes the rest of the text and the loop
    // ends. A final newline therefore leaves no empty trailing line.
    at = end == std::string::npos ? minisig.size() : end + 1;
  }
  // at throws std::out_of_range when the signature has fewer than index + 1 lines.
  lines.at(index) = text;
  std::string out;
  // Every line, including the last, is written back followed by a newline, so an unterminated
  // input gains one.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature line of `minisig` with the key id of `other` in place of its own.
std::string relabelled(const std::string& minisig, const std::string& key_id_source) {
  // line(text, n) skips n newlines and returns line n without its newline. For n = 1 this is the
  // Base64 signature line of a minisign signature file.
  auto line = [](const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
  };
  auto signature = *decode_base64(line(minisig, 1));
  auto source = *decode_base64(line(key_id_source, 1));
  // In a minisign signature, bytes 2 to 9 are the key id, after the two-byte algorithm tag. This
  // copies the 8-byte key id of key_id_source over the signature's own and keeps the signature
  // bytes made by the other key.
  signature.replace(2, 8, source.substr(2, 8));
  return with_line(minisig, 1, fakes::base64(signature));
}

class SignatureCheck : public ::testing::Test {
 protected:
  // key_ is the parsed public key of keys_ and is the key every test verifies against. other_keys_
  // only produces signatures that must fail.
  void SetUp() override {
    dir_ = fakes::make_private_dir("tessivane-sig");
    key_ = *parse_public_key(keys_.public_key_base64());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every call writes the same file name with trunc. In a loop, each case therefore verifies
  // exactly the bytes it just wrote.
  fs::path write_package(const std::string& bytes) {
    fs::path file = dir_ / "package";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }

  fakes::MinisignKeys keys_;
  fakes::MinisignKeys other_keys_;
  PublicKey key_;
  fs::path dir_;
};

TEST(PublicKeyText, ProductKeyIsAMinisignKey) {
  auto key = parse_public_key(config::kUpdatePublicKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "B41F8384B0479E79");
}

TEST(PublicKeyText, MalformedKeysAreRefused) {
  struct Case {
    std::string text;
    std::string cause;
  };
  const std::string one_line = fakes::base64("untrusted comment: minisign public key 1\n");
  const std::string short_key = fakes::base64("untrusted comment: x\nRWQAAAAA\n");
  const std::string not_comment = fakes::base64("comment: x\nRWQAAAAA\n");
  // Each case names a fragment that the error must contain, so the test checks why a key was
  // refused and not only that it was refused.
  for (const Case& c : {Case{"not base64!", "not Base64 text"}, Case{one_line, "not a minisign public-key file"},
                        Case{not_comment, "not a minisign public-key file"},
                        Case{short_key, "the key line is not the Base64 text of 42 bytes"}}) {
    auto key = parse_public_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_NE(key.error().find(c.cause), std::string::npos) << key.error();
  }
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(decode_base64("").value(), "");
  EXPECT_EQ(decode_base64("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64("TQ==").value(), "M");
  EXPECT_EQ(decode_base64("TWFu").value(), "Man");
  // Padding must be complete and may only come at the end. The bad inputs cover a missing
  // character, padding inside the data, too much padding, data after padding, a space and a
  // trailing newline.
  for (const char* bad : {"TWF", "TW=u", "T===", "TQ==TWFu", "TWF u", "TWE=\n"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST_F(SignatureCheck, PrehashedSignatureOfTheOfferedVersionIsAccepted) {
  const std::string package = "#!/bin/sh\necho installer\n";
  // The trusted comment names both the version and the file, the same two values passed to
  // verify_package.
  auto sig = keys_.sign(package, "version:2.4.0 file:tessivane-2.4.0-linux-x86_64");
  auto verified = verify_package(key_, sig, write_package(package), "2.4.0", "tessivane-2.4.0-linux-x86_64");
  EXPECT_TRUE(verified) << verified.error();
}

TEST_F(SignatureCheck, EveryForgeryIsRefusedWithItsCause) {
  const std::string package(70'000, 'p');  // longer than one read block
  const std::string good = keys_.sign(package, "version:2.4.0");
  struct Case {
    const char* name;
    std::string signature;
    std::string package;
    std::string cause;
  };
  // The relabelled case carries our key id, so it passes the key-id check and fails only when the
  // signature bytes are checked against key_. The altered comment is edited after signing, so the
  // global signature no longer covers it.
  const std::vector<Case> cases = {
      {"tampered package", good, package + "x", "the package does not match its signature"},
      {"legacy Ed signature", keys_.sign(package, "version:2.4.0", true), package,
       "legacy Ed signature (not prehashed)"},
      {"another key", other_keys_.sign(package, "version:2.4.0"), package, "signed with key "},
      {"another key under our key id", relabelled(other_keys_.sign(package, "version:2.4.0"), good), package,
       "the package does not match its signature"},
      {"comment for another version", keys_.sign(package, "version:2.3.9"), package,
       "does not name the offered version 2.4.0"},
      {"comment for a pre-release", keys_.sign(package, "version:2.4.0-rc.1"), package,
       "does not name the offered version 2.4.0"},
      {"comment without a version", keys_.sign(package, "timestamp:1 file:x 2.4.0"), package,
       "does not name the offered version 2.4.0"},
      {"altered trusted comment", with_line(good, 2, "trusted comment: version:2.5.0"), package,
       "the trusted comment does not match its signature"},
      {"not a signature file", "hello\n", package, "not a minisign signature file"},
  };
  for (const Case& c : cases) {
    auto verified =
        verify_package(key_, c.signature, write_package(c.package), "2.4.0", "tessivane-2.4.0-linux-x86_64");
    ASSERT_FALSE(verified) << c.name;
    // Every refusal carries the same prefix, whatever its cause.
    EXPECT_TRUE(verified.error().starts_with("Update signature rejected: ")) << verified.error();
    EXPECT_NE(verified.error().find(c.cause), std::string::npos) << c.name << ": " << verified.error();
  }
}

TEST_F(SignatureCheck, WrongKeyNamesBothKeyIds) {
  const std::string package = "data";
  auto verified = verify_package(key_, other_keys_.sign(package, "version:2.4.0"), write_package(package), "2.4.0",
                                 "tessivane-2.4.0-linux-x86_64");
  ASSERT_FALSE(verified);
  // The message must name the expected key id after the words "but the update key is".
  EXPECT_NE(verified.error().find("but the update key is " + key_id_text(key_.key_id)), std::string::npos)
      << verified.error();
}

}  // namespace
}  // namespace tessivane::updater

/*
 * Tests manifest parsing and version ordering for the updater. `compare_versions` is checked
 * against a table of version pairs, including pre-release and build-metadata cases.
 * `parse_manifest` is then run on bodies built from `release`, which gives a manifest valid for
 * linux-x86_64. The fields must be read for that platform. Every malformed variant must be refused
 * with an error that starts with "Invalid update manifest: " and contains the case's cause.
 */
#include "fake_update_server.h"
#include "shell/updater/manifest.h"

#include <gtest/gtest.h>

namespace tessivane::updater {
namespace {

using Json = nlohmann::json;

// The signature is stored Base64-encoded, so a successful parse must hand back the decoded text
// "sig".
Json release(const std::string& version) {
  return {{"version", version},
          {"notes", "Faster pairing"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", "https://dl.example/p"}, {"signature", fakes::base64("sig")}}}}}};
}

TEST(VersionOrder, SemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric parts compare as numbers, a pre-release sorts below its release, and build metadata
  // after `+` has no effect on the order.
  for (const Case& c :
       {Case{"2.3.195", "2.3.195", 0}, Case{"2.3.196", "2.3.195", 1}, Case{"2.4.0", "2.3.195", 1},
        Case{"3.0.0", "2.99.99", 1}, Case{"2.3.10", "2.3.9", 1},  // numbers, not text
        Case{"2.4.0-rc.1", "2.4.0", -1}, Case{"2.4.0-rc.1", "2.3.195", 1}, Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
        Case{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, Case{"1.0.0-beta.2", "1.0.0-beta.11", -1},
        Case{"1.0.0-rc.1", "1.0.0-beta.11", 1}, Case{"2.3.195+build.9", "2.3.195", 0}}) {
    auto a = config::parse_semver(c.a), b = config::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int order = compare_versions(*a, *b);
    // Folds any magnitude `compare_versions` may return into -1, 0 or 1 before comparing with the
    // expected sign.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the order; for equal pairs neither direction may come out
    // positive.
    EXPECT_EQ(compare_versions(*b, *a) > 0, c.order < 0) << c.b << " vs " << c.a;
  }
}

TEST(Manifest, ReadsTheOfferedRelease) {
  auto manifest = parse_manifest(release("2.4.0").dump(), "linux-x86_64");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "2.4.0");
  EXPECT_EQ(manifest->notes, "Faster pairing");
  EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(manifest->url, "https://dl.example/p");
  EXPECT_EQ(manifest->signature, "sig");

  // A null `notes`, an unknown key and an empty `platforms` object are all accepted; a missing
  // platform leaves `url` empty instead of failing the parse.
  Json bare = {{"version", "2.4.0"}, {"notes", nullptr}, {"platforms", Json::object()}, {"later", 1}};
  auto minimal = parse_manifest(bare.dump(), "linux-x86_64");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->notes, "");
  EXPECT_FALSE(minimal->pub_date);
  EXPECT_TRUE(minimal->url.empty());  // no package for this platform
}

TEST(Manifest, BadManifestsAreRefusedWithTheirCause) {
  // Builds a valid manifest with one top-level key removed.
  auto without = [](const char* key) {
    Json m = release("2.4.0");
    m.erase(key);
    return m.dump();
  };
  // Builds a valid manifest whose linux-x86_64 entry is replaced by `value`.
  auto entry = [](Json value) {
    Json m = release("2.4.0");
    m["platforms"]["linux-x86_64"] = std::move(value);
    return m.dump();
  };
  struct Case {
    std::string body;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"<html>", "the reply is not JSON"},
      {release("2.4.0").dump() + '\0' + "junk", "the reply is not JSON"},
      {"\xEF\xBB\xBF" + release("2.4.0").dump(), "the reply is not JSON"},
      {"[1]", "the reply is not a JSON object"},
      {without("version"), "`version` is missing or not a text"},
      {release("v2.4").dump(), "`version` is not a semantic version: v2.4"},
      {without("platforms"), "`platforms` is missing or not an object"},
      {[] {
         // Gives `notes` a number so only its type is wrong.
         Json m = release("2.4.0");
         m["notes"] = 5;
         return m.dump();
       }(),
       "`notes` is not a text"},
      {entry("https://dl.example/p"), "`platforms.linux-x86_64` is not an object"},
      {entry({{"signature", "c2ln"}}), "has no `url` text"},
      {entry({{"url", "file:///etc/passwd"}, {"signature", "c2ln"}}), "not an http(s) URL: file:///etc/passwd"},
      {entry({{"url", "https://dl.example/p"}}), "has no `signature` text"},
      {entry({{"url", "https://dl.example/p"}, {"signature", "not base64"}}), "signature is not Base64 text"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(manifest) << c.body;
    // `rfind(prefix, 0) == 0` is a starts-with test on the common prefix.
    EXPECT_EQ(manifest.error().rfind("Invalid update manifest: ", 0), 0u) << manifest.error();
    EXPECT_NE(manifest.error().find(c.cause), std::string::npos) << manifest.error();
  }
}

}  // namespace
}  // namespace tessivane::updater

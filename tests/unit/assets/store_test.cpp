/*
 * Checks the fixture asset table as a perfect-hash store. All five fixture keys must be found and
 * load to their file bytes, near-miss keys must find nothing, and the global script hash must
 * equal an independent SHA-256 of the script. Per-page hash lists must include only inline scripts
 * and styles, with the global hash first. The last test builds layouts for key sets of growing
 * size with tools::build_phf and looks each key up through phf_find.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixture.h"
#include "phf_builder.h"
#include "shell/assets.h"

namespace tessivane::test {
namespace {

const std::vector<std::string> kFixtureKeys = {"/index.html", "/inline.html", "/guide/index.html",
                                               kFixtureScript, kFixtureStyle};

TEST(AssetStore, EveryKeyIsFoundAndAnswersItsPlainBytes) {
  const shell::AssetTable table = fixture_assets();
  ASSERT_EQ(table.assets.entries.size(), kFixtureKeys.size());
  for (const std::string& key : kFixtureKeys) {
    const shell::AssetEntry* entry = shell::phf_find(table.assets, key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
    const std::string plain = read_fixture(key.substr(1));
    EXPECT_EQ(shell::load_asset(table, key), plain) << key;
  }
}

TEST(AssetStore, LookupMissesAnswerNothing) {
  const shell::AssetTable table = fixture_assets();
  // Lookup is exact, with no normalisation: a missing "/", a different case, a trailing "/" or a
  // shorter extension all miss.
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/assets/index.js",
                          "/guide/index.html/", "/nothing-here"}) {
    EXPECT_EQ(shell::phf_find(table.assets, key), nullptr) << key;
    EXPECT_FALSE(shell::load_asset(table, key).has_value()) << key;
  }
}

TEST(AssetStore, GlobalScriptHashIsTheDigestOfThePlainScript) {
  const shell::AssetTable table = fixture_assets();
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0].kind, shell::CspHashKind::script);
  const std::string expected = sha256_source(read_fixture(std::string(kFixtureScript).substr(1)));
  EXPECT_EQ(table.global_hashes[0].source, expected);
  // "'sha256-" (8) + 44 Base64 characters + "'" (1) = 53.
  EXPECT_EQ(expected.size(), 53u);
  // The digest of the bytes as served, too.
  EXPECT_EQ(sha256_source(*shell::load_asset(table, kFixtureScript)), expected);
}

TEST(AssetStore, PageHashesCoverInlineScriptsAndStylesOnly) {
  const shell::AssetTable table = fixture_assets();
  const auto* index = shell::phf_find(table.page_hashes, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->hashes.empty());  // its one script is external

  // The global script hash comes first, then the inline scripts in page order, then the inline
  // style.
  const auto hashes = shell::page_csp_hashes(table, "/inline.html");
  ASSERT_EQ(hashes.size(), 4u);
  EXPECT_EQ(hashes[0].source, table.global_hashes[0].source);
  EXPECT_EQ(hashes[1].source, sha256_source("window.inline = 1;"));
  EXPECT_EQ(hashes[2].source, sha256_source("window.second = 2;"));
  EXPECT_EQ(hashes[3].kind, shell::CspHashKind::style);
  EXPECT_EQ(hashes[3].source, sha256_source("p { color: red; }"));

  // Not a page of the map: the global hashes alone.
  EXPECT_EQ(shell::page_csp_hashes(table, kFixtureScript).size(), 1u);
}

TEST(PerfectHashBuilder, PlacesEveryKeyOfALargerSetInItsOwnSlot) {
  // The sizes run from a single key up to 300.
  for (std::size_t count : {1u, 2u, 3u, 17u, 300u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
    const auto layout = tools::build_phf(keys);
    ASSERT_TRUE(layout.has_value()) << count;
    ASSERT_EQ(layout->slot_order.size(), count);
    // All slots are distinct, so slot_order is a permutation of the key indexes.
    EXPECT_EQ(std::set<std::size_t>(layout->slot_order.begin(), layout->slot_order.end()).size(), count);

    std::vector<shell::PageHashes> entries;
    // Slot i holds keys[slot_order[i]], so entries are laid out in slot order.
    for (std::size_t index : layout->slot_order) entries.push_back({keys[index], {}});
    const shell::PhfMap<shell::PageHashes> map{layout->hash_key, layout->displacements, entries};
    for (const std::string& key : keys) {
      const auto* found = shell::phf_find(map, key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->key, key);
    }
    // An unknown key must miss, so landing on an occupied slot does not count as found.
    EXPECT_EQ(shell::phf_find(map, "/assets/chunk-x.js"), nullptr);
  }
}

}  // namespace
}  // namespace tessivane::test

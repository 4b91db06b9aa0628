/*
 * Checks the asset table built into the program against the UI build under ui/dist. The first test
 * requires exactly three entries: the page, one hashed script and one hashed style sheet, each
 * loading to the same bytes as its file. It then reads the page to confirm it names both hashed
 * files by their store keys, script first, and that the table's single global hash is the SHA-256
 * of the script. The second test serves the root with a query and looks for that hash at the end
 * of script-src in the Content-Security-Policy header.
 */
#include <gtest/gtest.h>


#include "config/embedded_assets.h"
#include "config/security.h"
#include "fixture.h"
#include "shell/assets.h"

namespace tessivane::test {
namespace {

// A store key starts with "/", so the first character is cut before the key is joined under
// ui/dist.
std::string read_dist(const std::string& key) {
  std::ifstream in(std::filesystem::path(TESSIVANE_SOURCE_DIR) / "ui/dist" / key.substr(1), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "/assets/index-" + an 8-character content hash + extension.
bool is_hashed_asset(const std::string& key, const std::string& extension) {
  const std::string prefix = "/assets/index-";
  if (!key.starts_with(prefix) || !key.ends_with(extension)) return false;
  // The hash is whatever lies between prefix and extension, e.g. "/assets/index-F1xtur3s.js" has
  // 25 characters, minus 14 for the prefix and 3 for ".js", which leaves 8.
  const std::string hash = key.substr(prefix.size(), key.size() - prefix.size() - extension.size());
  // Only letters, digits, "_" and "-" may make up the hash.
  return hash.size() == 8 &&
         hash.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
             std::string::npos;
}

TEST(EmbeddedStore, HoldsThePageOneScriptAndOneStyleSheet) {
  const shell::AssetTable table = config::embedded_assets();
  std::string script_key, style_key;
  // With exactly three entries, the checks below leave room only for one page, one script and one
  // style sheet, since any other key fails the "/index.html" check.
  ASSERT_EQ(table.assets.entries.size(), 3u);
  for (const shell::AssetEntry& entry : table.assets.entries) {
    const std::string key(entry.key);
    if (is_hashed_asset(key, ".js")) script_key = key;
    else if (is_hashed_asset(key, ".css")) style_key = key;
    else EXPECT_EQ(key, "/index.html");
    // Each entry must load to exactly the bytes of its file in the build.
    EXPECT_EQ(shell::load_asset(table, key), read_dist(key)) << key;
  }
  // An empty key here means no entry matched the script pattern, e.g. when two entries are style
  // sheets.
  ASSERT_FALSE(script_key.empty());
  ASSERT_FALSE(style_key.empty());

  // The page loads the script as a module, then the style sheet, by their store paths.
  const std::string page = *shell::load_asset(table, "/index.html");
  const auto script_at = page.find("src=\"" + script_key + "\"");
  const auto style_at = page.find("href=\"" + style_key + "\"");
  ASSERT_NE(script_at, std::string::npos);
  ASSERT_NE(style_at, std::string::npos);
  // The script reference must come before the style sheet reference in the page text.
  EXPECT_LT(script_at, style_at);
  EXPECT_NE(page.find("type=\"module\""), std::string::npos);

  ASSERT_EQ(table.global_hashes.size(), 1u);
  // The digest is taken over the bytes the store serves, not over the file on disk.
  EXPECT_EQ(table.global_hashes[0].source, sha256_source(*shell::load_asset(table, script_key)));
  // Only one hash for the page, so it adds nothing beyond the global script hash.
  EXPECT_TRUE(shell::page_csp_hashes(table, "/index.html").size() == 1u);
}

TEST(EmbeddedStore, RootAnswersThePageWithTheScriptHashInItsPolicy) {
  const shell::AssetTable table = config::embedded_assets();
  const std::string policy = config::content_security_policy();
  // The query is ignored when the path is resolved, so this answers the page itself.
  const shell::ServedResponse response =
      shell::serve_asset(table, "/?tab=logs", {policy, config::kAppOrigin});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, read_dist("/index.html"));
  std::string csp;
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Security-Policy") csp = value;
  }
  // The trailing ";" requires the hash to be the last source of script-src.
  EXPECT_NE(csp.find("script-src 'self' " + std::string(table.global_hashes[0].source) + ";"),
            std::string::npos);
}

}  // namespace
}  // namespace tessivane::test

/*
 * Exercises serve_asset and resolve_asset_key on the fixture build. It covers how raw request
 * paths are normalised and fall back to a page, which headers each kind of response carries, how
 * the page policy gains the global script hash and per-page inline hashes, and how nonce
 * placeholders are replaced on each response. page_policy is also driven directly with
 * hand-written policies, and a table without a page is checked to answer 404.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/security.h"
#include "fixture.h"
#include "shell/assets.h"

namespace tessivane::test {
namespace {

// This origin is passed to every serve call and must come back as Access-Control-Allow-Origin.
constexpr std::string_view kOrigin = "http://tessivane.localhost";

// A repeated header name keeps only its last value.
std::map<std::string, std::string> header_map(const shell::ServedResponse& response) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : response.headers) headers[name] = value;
  return headers;
}

shell::ServedResponse serve(std::string_view request) {
  // Static, so the configured policy is built once and shared by every call in every test.
  static const std::string policy = config::content_security_policy();
  return shell::serve_asset(fixture_assets(), request, {policy, kOrigin});
}

TEST(ServeAsset, RequestPathsResolveWithTheirFallbacks) {
  struct Case {
    const char* request;
    const char* file;
  };
  // Query and fragment are cut at whichever of "?" or "#" comes first. Escapes are decoded before
  // the path is split, and backslashes act as separators. A decoded ".." removes the preceding
  // component, so "/guide/%2E%2E/index.html" reaches the root page.
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/?tab=logs", "index.html"},
      {"/#top", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html/", "index.html"},       // one trailing "/" is dropped
      {"/index", "index.html"},             // ".html" fallback
      {"/inline", "inline.html"},
      {"/guide", "guide/index.html"},       // "/index.html" fallback
      {"/guide/", "guide/index.html"},
      {"/assets/missing.js", "index.html"}, // a missing file answers the page
      {"/no/such/page?x=1", "index.html"},
      {"/assets/index-F1xtur3s.js", "assets/index-F1xtur3s.js"},
      {"/assets/index-F1xtur3s.js?v=2#frag", "assets/index-F1xtur3s.js"},
      {"/assets/index-F1xtur3s.js#a?b", "assets/index-F1xtur3s.js"},
      {"/assets%2Findex-F1xtur3s.js", "assets/index-F1xtur3s.js"},   // decoded before the split
      {"/assets/index%2dF1xtur3s%2Ejs", "assets/index-F1xtur3s.js"},
      {"//assets///index-F1xtur3s.js", "assets/index-F1xtur3s.js"},  // empty components dropped
      {"\\assets\\index-F1xtur3s.js", "assets/index-F1xtur3s.js"},
      {"/assets/index-5tyl3d0c.css", "assets/index-5tyl3d0c.css"},
      {"/%zz%4", "index.html"},              // malformed escapes stay as they are
      {"/guide/%2E%2E/index.html", "index.html"},
  };
  const shell::AssetTable table = fixture_assets();
  for (const Case& c : cases) {
    // Resolved keys keep a leading "/", while the table's files are listed without it.
    EXPECT_EQ(shell::resolve_asset_key(table, c.request), "/" + std::string(c.file)) << c.request;
    const shell::ServedResponse response = serve(c.request);
    // Every case answers 200, the missing ones included, because they fall back to the page.
    EXPECT_EQ(response.status, 200) << c.request;
    // The inline page's nonce placeholders are filled in; its body is checked on its own.
    if (std::string_view(c.file) != "inline.html") {
      EXPECT_EQ(response.body, read_fixture(c.file)) << c.request;
    }
  }
}

TEST(ServeAsset, HeadersByKind) {
  struct Case {
    const char* request;
    const char* content_type;
    bool policy;
  };
  // A missing style sheet falls back to the page, so it is served as HTML with a policy. Only
  // pages carry a Content-Security-Policy; scripts and style sheets do not.
  for (const Case& c : {Case{"/", "text/html", true}, Case{"/assets/gone.css", "text/html", true},
                        Case{"/assets/index-F1xtur3s.js", "text/javascript", false},
                        Case{"/assets/index-5tyl3d0c.css", "text/css", false}}) {
    const auto headers = header_map(serve(c.request));
    EXPECT_EQ(headers.at("Content-Type"), c.content_type) << c.request;
    EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), kOrigin) << c.request;
    EXPECT_EQ(headers.contains("Content-Security-Policy"), c.policy) << c.request;
  }
}

TEST(ServeAsset, PagePolicyIsTheConfiguredOneWithTheScriptHashLastInScriptSrc) {
  const std::string hash = sha256_source(read_fixture("assets/index-F1xtur3s.js"));
  std::string expected = config::content_security_policy();
  const std::string plain_script_src = "script-src 'self';";
  // If the configured policy ever lacks "script-src 'self';", find returns npos and replace throws
  // instead of failing an expectation.
  expected.replace(expected.find(plain_script_src), plain_script_src.size(),
                   "script-src 'self' " + hash + ";");
  // The fallback for a missing asset receives the same policy as the page itself.
  for (const char* request : {"/", "/?tab=logs", "/index.html", "/assets/missing.js"}) {
    EXPECT_EQ(header_map(serve(request)).at("Content-Security-Policy"), expected) << request;
  }
}

TEST(ServeAsset, NoncePlaceholdersBecomeFreshNoncesInPageAndPolicy) {
  const shell::ServedResponse first = serve("/inline.html");
  const std::string policy = header_map(first).at("Content-Security-Policy");
  // No script nonce placeholder may remain in the served page.
  EXPECT_EQ(first.body.find(shell::kScriptNoncePlaceholder), std::string::npos);

  std::vector<std::string> body_nonces;
  const std::string attribute = "nonce=\"";
  // Each nonce="..." attribute is collected; searching from at + 1 moves past the current match.
  for (auto at = first.body.find(attribute); at != std::string::npos; at = first.body.find(attribute, at + 1)) {
    const auto start = at + attribute.size();
    const std::string number = first.body.substr(start, first.body.find('"', start) - start);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
    body_nonces.push_back(number);
  }
  // The inline page has two nonce attributes, and each gets its own number.
  ASSERT_EQ(body_nonces.size(), 2u);
  EXPECT_NE(body_nonces[0], body_nonces[1]);

  const std::string global = sha256_source(read_fixture("assets/index-F1xtur3s.js"));
  // Order within script-src: 'self', the nonces in page order, the global script hash, then the
  // inline script hashes in page order.
  EXPECT_NE(policy.find("script-src 'self' 'nonce-" + body_nonces[0] + "' 'nonce-" + body_nonces[1] +
                        "' " + global + " " + sha256_source("window.inline = 1;") + " " +
                        sha256_source("window.second = 2;") + ";"),
            std::string::npos)
      << policy;
  // The inline style's hash goes after the configured style-src sources.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' https://fonts.googleapis.com " +
                        sha256_source("p { color: red; }") + ";"),
            std::string::npos)
      << policy;
  // Serving the same page again gives different nonces, so the body differs.
  EXPECT_NE(serve("/inline.html").body, first.body);  // new numbers at every answer
}

TEST(PagePolicy, DirectivesAreCompletedOnlyWhereThereIsSomethingToAdd) {
  // Each list holds a single fake hash source, one of script kind and one of style kind.
  const std::vector<shell::CspHash> script_hash = {{shell::CspHashKind::script, "'sha256-s'"}};
  const std::vector<shell::CspHash> style_hash = {{shell::CspHashKind::style, "'sha256-y'"}};
  struct Case {
    const char* policy;
    const std::vector<shell::CspHash>* hashes;
    const char* expected;
  };
  const std::vector<shell::CspHash> none;
  // A missing directive is appended with 'self' first; 'self' is added at the end of the sources
  // only if absent, then the hash. Extra spaces and empty directives are dropped, directives are
  // joined with "; " with no trailing ";", and an empty hash list leaves the policy as it was.
  const Case cases[] = {
      {"default-src 'self'", &script_hash, "default-src 'self'; script-src 'self' 'sha256-s'"},
      {"script-src https://a", &script_hash, "script-src https://a 'self' 'sha256-s'"},
      {"script-src 'self' https://a", &script_hash, "script-src 'self' https://a 'sha256-s'"},
      {" default-src  'self' ;; style-src 'self'", &style_hash,
       "default-src 'self'; style-src 'self' 'sha256-y'"},
      {"default-src 'self'; script-src 'none'", &none, "default-src 'self'; script-src 'none'"},
  };
  for (const Case& c : cases) {
    std::string page = "<p>no placeholders</p>";
    EXPECT_EQ(shell::page_policy(c.policy, *c.hashes, page), c.expected) << c.policy;
  }
}

TEST(ServeAsset, AStoreWithoutAPageAnswersNotFound) {
  // With no page in the table there is nothing to fall back to, hence 404.
  const shell::AssetTable empty{};
  EXPECT_EQ(shell::serve_asset(empty, "/", {"default-src 'self'", kOrigin}).status, 404);
}

}  // namespace
}  // namespace tessivane::test

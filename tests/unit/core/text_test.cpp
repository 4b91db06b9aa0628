// The UTF-8 check and the decoder against the definition's own byte sequences; the HTML escape.
#include "core/text.h"
#include "utf8_table.h"

#include <gtest/gtest.h>

namespace tessivane::text {
namespace {

using test::Utf8Case;

std::vector<Utf8Case> all_cases() {
  auto cases = test::utf8_definition_cases();
  auto runs = test::ascii_run_cases();
  cases.insert(cases.end(), runs.begin(), runs.end());
  return cases;
}

TEST(Utf8, WellFormedIsWhatTheDefinitionAdmits) {
  for (const Utf8Case& c : all_cases()) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    // The same bytes after an unaligned start and inside longer text.
    EXPECT_EQ(is_valid_utf8("x" + c.bytes), c.valid) << c.what << ", one byte in";
    EXPECT_EQ(is_valid_utf8("0123456789abcdef" + c.bytes + "."), c.valid) << c.what << ", inside text";
  }
}

TEST(Utf8, DecoderReplacesEachMaximalInvalidSubpart) {
  for (const Utf8Case& c : all_cases()) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.decoded) << c.what;
    EXPECT_EQ(utf8_lossy("x" + c.bytes + "."), "x" + c.decoded + ".") << c.what << ", inside text";
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes))) << c.what;
  }
}

TEST(HtmlEscape, ReplacesTheFiveCharacters) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape("plain t\u00e9xt"), "plain t\u00e9xt");
}

}  // namespace
}  // namespace tessivane::text

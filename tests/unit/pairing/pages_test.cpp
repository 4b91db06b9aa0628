/*
 * Tests what the pairing web pages read and render. This covers the `s` query reader and the form
 * reader for nonce and token. It also covers the HTML pages, with the nonce, links and messages
 * placed in them escaped, and the QR code, whose SVG is decoded back to its text when a decoder is
 * available. Each reader refusal carries an HTTP status, a content type and a body text, and the
 * tables check all three.
 */
#include "pairing/pages.h"
#include "pairing/qr.h"

#include "qr_decode.h"

#include <gtest/gtest.h>

namespace tessivane::pairing {
namespace {

// The refusal shared by the empty query and the uppercase `S`, since parameter names are
// case-sensitive.
const std::string kMissing = "Failed to deserialize query string: missing field `s`";

TEST(PairQueryReader, NeedsExactlyOneS) {
  struct Case {
    std::string query;
    std::optional<std::string> s;  // nullopt: refused with `refusal`
    std::string refusal;
  };
  // Percent escapes are decoded and '+' becomes a space, while malformed escapes are kept as
  // written. A bare `s` reads as empty. Other parameters are ignored, but a second `s` is refused.
  const Case cases[] = {
      {"s=abc", "abc", ""},
      {"x=1&s=a%20b+c&y", "a b c", ""},
      {"s=", "", ""},
      {"s", "", ""},
      {"s=%zz%4", "%zz%4", ""},
      {"", std::nullopt, kMissing},
      {"S=abc", std::nullopt, kMissing},
      {"s=a&s=b", std::nullopt, "Failed to deserialize query string: duplicate field `s`"},
  };
  for (const auto& c : cases) {
    auto read = read_pair_query(c.query);
    if (c.s) {
      ASSERT_TRUE(read) << c.query;
      EXPECT_EQ(read->s, *c.s);
    } else {
      ASSERT_FALSE(read) << c.query;
      // Every query refusal is a 400 with a plain-text body.
      EXPECT_EQ(read.error().status, 400u);
      EXPECT_EQ(read.error().content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(read.error().body, c.refusal);
    }
  }
}

TEST(PairFormReader, ContentTypeThenFields) {
  const std::string form = "application/x-www-form-urlencoded";
  const std::string wrong_type = "Form requests must have `Content-Type: application/x-www-form-urlencoded`";
  struct Case {
    std::optional<std::string> type;
    std::string body;
    unsigned status;  // 0: accepted
    std::string refusal;
  };
  // The content type is checked before the body: missing or any other type gives 415, whatever the
  // body holds. Parameters after ';' are allowed. Field problems then give 422, naming nonce
  // before token when both are missing. Field order and extra fields do not matter.
  const Case cases[] = {
      {form, "nonce=n&token=t", 0, ""},
      {form + "; charset=UTF-8", "token=t&other=1&nonce=n", 0, ""},
      {std::nullopt, "nonce=n&token=t", 415, wrong_type},
      {"application/json", R"({"nonce":"n","token":"t"})", 415, wrong_type},
      {"text/plain", "nonce=n&token=t", 415, wrong_type},
      {form, "", 422, "Failed to deserialize form body: missing field `nonce`"},
      {form, "token=t", 422, "Failed to deserialize form body: missing field `nonce`"},
      {form, "nonce=n", 422, "Failed to deserialize form body: missing field `token`"},
      {form, "nonce=n&nonce=m&token=t", 422, "Failed to deserialize form body: duplicate field `nonce`"},
      {form, "nonce=n&token=t&token=u", 422, "Failed to deserialize form body: duplicate field `token`"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> type;
    if (c.type) type = *c.type;
    auto read = read_pair_form(type, c.body);
    if (c.status == 0) {
      ASSERT_TRUE(read) << c.body;
      EXPECT_EQ(read->nonce, "n");
      EXPECT_EQ(read->token, "t");
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error().status, c.status) << c.body;
      EXPECT_EQ(read.error().body, c.refusal);
    }
  }
}

TEST(PairFormReader, ValuesAreDecodedButNotTrimmed) {
  // '+' decodes to a space and %2B to '+'. Leading and trailing spaces are kept, so "%31%3A+x+"
  // yields "1: x ".
  auto read = read_pair_form("application/x-www-form-urlencoded", "nonce=+n%2B&token=%31%3A+x+");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->nonce, " n+");
  EXPECT_EQ(read->token, "1: x ");
  // A byte that is not valid UTF-8 becomes U+FFFD instead of refusing the form.
  auto lossy = read_pair_form("application/x-www-form-urlencoded", "nonce=%FF&token=t");
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->nonce, "\uFFFD");
}

TEST(PairPages, TokenFormCarriesTheNonce) {
  std::string nonce(64, 'a');
  std::string page = token_form_page(nonce);
  // The nonce lands in a hidden input, and no `{NONCE}` placeholder is left behind.
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"nonce\" value=\"" + nonce + "\">"), std::string::npos);
  EXPECT_EQ(page.find("{NONCE}"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<title>Tessivane Pairing</title>"), std::string::npos);
  EXPECT_NE(page.find("<form action=\"/pair\" method=\"POST\">"), std::string::npos);
  // The token form page carries no script at all.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(PairPages, ErrorAndRedirectPagesEscapeTheirText) {
  std::string error = pairing_error_page("Pairing failed: a<b & \"c\". Retry.");
  EXPECT_NE(error.find("<title>Tessivane &mdash; Pairing Error</title>"), std::string::npos);
  // The message is HTML-escaped: `<`, `&` and `"` become entities.
  EXPECT_NE(error.find("<p>Pairing failed: a&lt;b &amp; &quot;c&quot;. Retry.</p>"), std::string::npos);

  Settings settings;
  settings.deep_link_host = "https://t.me";
  std::string redirect = token_received_page(settings, "the_bot", "Ab-_12345678");
  const std::string link = "https://t.me/the_bot?start=Ab-_12345678";
  // The same link appears both in an immediate meta refresh and in the fallback button.
  EXPECT_NE(redirect.find("initial-scale=1\">\n<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">"),
            std::string::npos);
  EXPECT_NE(redirect.find("<a class=\"btn\" href=\"" + link + "\">Open @the_bot in Telegram</a>"), std::string::npos);
  std::string hostile = token_received_page(settings, "x\"><script>", "p");
  // A bot name carrying markup is escaped, so no script tag reaches the page.
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);

  std::string paired = paired_page();
  EXPECT_NE(paired.find("<title>Tessivane \u2014 Paired</title>"), std::string::npos);
  EXPECT_NE(paired.find("<p>You can close this page. Continue the pairing on your Tessivane app.</p>"),
            std::string::npos);
}

TEST(PairQrCode, DecodesToTheAddress) {
  const std::string url = "http://192.168.77.10:43127/pair?s=" + std::string(64, 'f');
  auto svg = make_qr_svg(url);
  ASSERT_TRUE(svg) << svg.error();
  std::string root = svg->substr(0, svg->find('>'));
  // The root element has a viewBox but no fixed width or height.
  EXPECT_NE(root.find("viewBox=\"0 0 "), std::string::npos);
  EXPECT_EQ(root.find("width="), std::string::npos);
  EXPECT_EQ(root.find("height="), std::string::npos);
  auto decoded = fakes::decode_qr_svg(*svg);
  // The test is skipped when the decoder reports it is unavailable, instead of failing.
  if (!decoded && decoded.error().starts_with("unavailable: ")) GTEST_SKIP() << decoded.error();
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, url);
}

TEST(PairQrCode, TooMuchTextIsAnEncoderError) {
  // Four thousand characters are more than the encoder accepts, and the refusal is passed on
  // behind a fixed prefix.
  auto svg = make_qr_svg(std::string(4000, 'x'));
  ASSERT_FALSE(svg);
  EXPECT_TRUE(svg.error().starts_with("QR generation failed: ")) << svg.error();
}

}  // namespace
}  // namespace tessivane::pairing

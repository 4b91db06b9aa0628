/*
 * Builds the four pairing pages by wrapping their content and a stylesheet, assembled from shared
 * CSS rules, in one HTML skeleton. It also reads the site's input: URL-encoded query and form text
 * is split on '&' and '=', percent-decoded, and then kept or refused field by field. Each reader
 * returns either the parsed struct or a ready PageReply carrying the status and a plain-text
 * reason, so the caller can send a refusal as it stands. It also checks the bot token's shape and
 * compares nonces without stopping at the first differing byte.
 */
#include "pairing/pages.h"

#include "core/text.h"

#include <algorithm>

namespace tessivane::pairing {
namespace {

// Every page uses this rule; .c styles the centred column that page() wraps around all content.
constexpr std::string_view kBodyRule =
    "body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;background:#0a0a14;"
    "color:#eeeef8;margin:0;padding:24px;min-height:100vh}\n"
    ".c{max-width:420px;margin:0 auto}\n";

// Only the colour varies: the form and the failure page each have their own, and the two success
// pages share a third.
std::string heading_rule(std::string_view colour) {
  return "h1{font-size:24px;margin:0 0 8px 0;font-family:\"Syne\",\"Segoe UI\",sans-serif;color:" +
         std::string(colour) + "}\n";
}

std::string paragraph_rule(std::string_view margin) {
  return "p{color:#8888a0;line-height:1.5;font-size:14px;margin:" + std::string(margin) + "}\n";
}

constexpr std::string_view kHintRule = ".hint{font-size:12px;color:#555570;margin-top:16px;line-height:1.5}\n";

constexpr std::string_view kFormRules =
    "*{box-sizing:border-box}\n"
    "label{display:block;font-size:13px;color:#8888a0;margin-top:24px}\n"
    "input[type=text]{width:100%;font-family:\"JetBrains Mono\",Consolas,monospace;font-size:14px;"
    "padding:12px;margin-top:8px;background:#12121e;border:1px solid #2a2a3e;border-radius:6px;"
    "color:#eeeef8;-webkit-appearance:none;appearance:none;outline:none}\n"
    "button{width:100%;padding:14px;margin-top:24px;background:#d4af50;color:#0a0a14;border:none;"
    "border-radius:8px;font-size:16px;font-weight:600;cursor:pointer;-webkit-appearance:none;"
    "appearance:none;font-family:inherit}\n";

constexpr std::string_view kButtonLinkRule =
    "a.btn{display:block;width:100%;padding:14px;margin-top:20px;background:#d4af50;color:#0a0a14;"
    "border:none;border-radius:8px;font-size:16px;font-weight:600;text-align:center;"
    "text-decoration:none;font-family:inherit;box-sizing:border-box}\n";

// `head_extra` goes right after the viewport line.
std::string page(std::string_view title, std::string_view head_extra, std::string_view style,
                 std::string_view content) {
  // The pieces are inserted verbatim, with no escaping, in this order: head_extra, title, style,
  // content.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += head_extra;
  html += "<title>";
  html += title;
  html += "</title>\n<style>\n";
  html += style;
  html += "</style>\n</head>\n<body>\n<div class=\"c\">\n";
  html += content;
  html += "</div>\n</body>\n</html>\n";
  return html;
}

// This is the alphabet of the token's secret part: ASCII letters, digits, '-' and '_'.
bool is_secret_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The -1 marks a character that is not hex, so percent_decode leaves the '%' as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // '+' becomes a blank before any escape is decoded, so "%2B" still yields a literal '+'.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // This skips both hex digits; the loop's ++i then moves past the second.
      i += 2;
    } else {
      out += c;
    }
  }
  // Decoding comes first, so escapes such as %FF that form invalid UTF-8 are repaired only here.
  return text::utf8_lossy(out);
}

// Lowercasing is ASCII only; the match is a prefix check, so "application/x-www-form-urlencoded;
// charset=UTF-8" also passes.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

}  // namespace

bool is_valid_bot_token(std::string_view token) {
  // With one colon and exactly 35 secret bytes, the size bounds limit the id to 1 to 92 digits: 37
  // = 1+1+35 and 128 = 92+1+35.
  if (token.size() < 37 || token.size() > 128) return false;
  std::size_t colon = token.find(':');
  // find takes the first colon, so a second colon lands in the secret and fails is_secret_char;
  // colon 0 means an empty id.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view id = token.substr(0, colon), secret = token.substr(colon + 1);
  bool digits = std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits && secret.size() == 35 && std::all_of(secret.begin(), secret.end(), is_secret_char);
}

bool same_nonce(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Each byte pair's XOR is ORed in, so the result stays 0 only if every pair matches.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::string token_form_page(std::string_view nonce) {
  std::string content =
      "<h1>Tessivane Pairing</h1>\n"
      "<p>Paste the Telegram bot token you received from @BotFather.</p>\n"
      "<form action=\"/pair\" method=\"POST\">\n"
      "<input type=\"hidden\" name=\"nonce\" value=\"{NONCE}\">\n"
      "<label for=\"t\">Bot Token</label>\n"
      "<input type=\"text\" id=\"t\" name=\"token\" placeholder=\"123456:ABC-DEF...\" required "
      "autocomplete=\"off\" spellcheck=\"false\">\n"
      "<button type=\"submit\">Pair</button>\n"
      "</form>\n"
      "<p class=\"hint\">Your phone must be on the same Wi-Fi network as your computer.</p>\n";
  // The placeholder "{NONCE}" is 7 bytes long, and the nonce replaces it as given.
  content.replace(content.find("{NONCE}"), 7, nonce);
  std::string style = std::string(kBodyRule) + heading_rule("#d4af50") + paragraph_rule("8px 0 0") +
                      std::string(kHintRule) + std::string(kFormRules);
  return page("Tessivane Pairing", "", style, content);
}

// A failure text can hold an address with no place to break (a Bot API address that could not be
// reached): it wraps anywhere rather than widening the page past a phone's screen.
constexpr std::string_view kWrapAnywhereRule = "p{overflow-wrap:anywhere}\n";

std::string pairing_error_page(std::string_view message) {
  // Only the message is escaped; the rest of the content is fixed markup.
  std::string content = "<h1>Pairing failed</h1>\n<p>" + text::html_escape(message) + "</p>\n";
  std::string style = std::string(kBodyRule) + heading_rule("#ef5350") + paragraph_rule("8px 0 0") +
                      std::string(kWrapAnywhereRule);
  return page("Tessivane &mdash; Pairing Error", "", style, content);
}

std::string token_received_page(const Settings& settings, std::string_view bot_username,
                                std::string_view start_param) {
  // The link is deep_link_host + "/" + username + "?start=" + param, escaped once and used in both
  // the refresh and the button. For example, host "H", user "bot" and param "abc" give
  // H/bot?start=abc.
  std::string link = text::html_escape(settings.deep_link_host + "/" + std::string(bot_username) +
                                       "?start=" + std::string(start_param));
  // A delay of 0 sends the browser to the link at once; the button stays for a browser that does
  // not follow it.
  std::string refresh = "<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">\n";
  std::string content =
      "<h1>&#x2713; Token received</h1>\n"
      "<p>Opening Telegram&hellip;</p>\n"
      "<a class=\"btn\" href=\"" + link + "\">Open @" + text::html_escape(bot_username) + " in Telegram</a>\n"
      "<p class=\"hint\">If Telegram didn't open automatically, tap the button above. Tap "
      "<strong>Start</strong> in the bot chat, then return to Tessivane on your computer.</p>\n";
  std::string style = std::string(kBodyRule) + heading_rule("#4caf50") + paragraph_rule("8px 0 12px") +
                      std::string(kHintRule) + std::string(kButtonLinkRule);
  return page("Tessivane &mdash; Open Telegram", refresh, style, content);
}

std::string paired_page() {
  std::string content =
      "<h1>&#x2713; Token received</h1>\n"
      "<p>You can close this page. Continue the pairing on your Tessivane app.</p>\n";
  std::string style = std::string(kBodyRule) + heading_rule("#4caf50") + paragraph_rule("8px 0 0");
  // The literal U+2014 relies on the UTF-8 charset that page() declares.
  return page("Tessivane \u2014 Paired", "", style, content);
}

PageReply html_reply(unsigned status, std::string body) {
  return PageReply{status, "text/html; charset=utf-8", std::move(body)};
}

PageReply plain_reply(unsigned status, std::string body) {
  return PageReply{status, "text/plain; charset=utf-8", std::move(body)};
}

// Empty pieces, as in "a=1&&b=2" or after a trailing '&', are skipped. A piece without '=' gives
// an empty value, and only the first '=' splits, so "a=b=c" gives ("a","b=c"). Splitting happens
// before decoding, so an encoded "%3D" never splits.
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    // With no '&' left, text becomes empty, and the loop ends after this piece.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(percent_decode(name), percent_decode(value));
  }
  return pairs;
}

std::expected<PairQuery, PageReply> read_pair_query(std::string_view query) {
  auto refuse = [](std::string reason) {
    return std::unexpected(plain_reply(400, "Failed to deserialize query string: " + reason));
  };
  std::optional<std::string> s;
  // Names other than "s" are ignored. A second "s" is refused even with the same value: "s=1&s=1"
  // gives a 400 with "duplicate field `s`", and an empty query gives "missing field `s`".
  for (auto& [name, value] : parse_urlencoded(query)) {
    if (name != "s") continue;
    if (s) return refuse(duplicate_field("s"));
    s = std::move(value);
  }
  if (!s) return refuse(missing_field("s"));
  return PairQuery{std::move(*s)};
}

std::expected<PairForm, PageReply> read_pair_form(std::optional<std::string_view> content_type,
                                                  std::string_view body) {
  // The content type is checked first, so a wrong type gets 415 whatever the body holds.
  if (!content_type || !starts_with_ignoring_case(*content_type, "application/x-www-form-urlencoded"))
    return std::unexpected(plain_reply(
        415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"));
  auto refuse = [](std::string reason) {
    return std::unexpected(plain_reply(422, "Failed to deserialize form body: " + reason));
  };
  std::optional<std::string> nonce, token;
  for (auto& [name, value] : parse_urlencoded(body)) {
    // Each known name maps to the slot it fills; unknown names get no slot and are skipped.
    std::optional<std::string>* field = name == "nonce" ? &nonce : name == "token" ? &token : nullptr;
    if (!field) continue;
    // Duplicates are refused during the scan and missing fields after it, nonce before token. For
    // example, an empty body gives 422 with "missing field `nonce`".
    if (*field) return refuse(duplicate_field(name));
    *field = std::move(value);
  }
  if (!nonce) return refuse(missing_field("nonce"));
  if (!token) return refuse(missing_field("token"));
  return PairForm{std::move(*nonce), std::move(*token)};
}

}  // namespace tessivane::pairing

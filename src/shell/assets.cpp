/*
 * Turns a request path into a key of the embedded asset table and builds the whole response for
 * it. serve_asset resolves the key (query and fragment cut, percent-decoding, then the .html and
 * /index.html candidates and the /index.html fallback), decompresses the stored Brotli stream and
 * sets the content type by extension. For HTML keys, page_policy parses the configured policy into
 * directives, replaces each nonce placeholder in the body with a fresh random number, and adds
 * those nonces and the table's hashes to script-src and style-src before writing the policy back
 * as one header.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <random>

#include <brotli/decode.h>

namespace tessivane::shell {
namespace {

// One policy directive: its name, the first word of a segment, and the remaining words as sources
// in their original order.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Any other byte, non-ASCII included, counts as part of a word.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of whitespace act as one separator, so "  a  b " gives {"a", "b"} with no empty words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Segments without words are dropped, so "default-src 'self';; img-src *;" gives two directives.
// Directives sharing a name are kept as separate entries.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The loop also runs with start == size so that the last segment is read; start then becomes
  // size + 1 and the loop ends, and an empty policy gives no directives.
  while (start <= policy.size()) {
    std::size_t end = std::min(policy.find(';', start), policy.size());
    std::vector<std::string> words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                               std::make_move_iterator(words.end()));
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  return directives;
}

// Each directive is written as its name and its sources, each source after one space, with
// directives joined by "; "; the original spacing is not kept, and an empty list gives an empty
// text.
std::string write_policy(const std::vector<Directive>& directives) {
  std::string text;
  for (const Directive& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += ' ' + source;
  }
  return text;
}

// Replaces every placeholder in `page` by a fresh 64-bit random number; answers the numbers.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  // A page with no placeholder returns before random_device is opened.
  std::size_t at = page.find(placeholder);
  if (at == std::string::npos) return nonces;
  std::random_device random;
  while (at != std::string::npos) {
    // Two draws are combined, the first shifted into the upper 32 bits, and the result is written
    // in decimal.
    const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
    nonces.push_back(std::to_string(value));
    page.replace(at, placeholder.size(), nonces.back());
    // The search resumes after the inserted digits, so they are never rescanned and adjacent
    // placeholders each get their own nonce.
    at = page.find(placeholder, at + nonces.back().size());
  }
  return nonces;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add the list stays untouched, so a policy without script-src gains none for a
  // page with no nonces and no hashes.
  if (nonces.empty() && hashes.empty()) return;
  // Only the first directive of that name is extended; a missing one is appended at the end.
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string{name}, {}});
  // E.g. "script-src https:" plus nonce N and hash H becomes "script-src https: 'self' 'nonce-N'
  // H"; 'self' is not added twice.
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) it->sources.push_back("'self'");
  for (const std::string& nonce : nonces) it->sources.push_back("'nonce-" + nonce + "'");
  it->sources.insert(it->sources.end(), hashes.begin(), hashes.end());
}

// Decodes %XX escapes in either hex letter case; '+' is left as it is.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i + 2 < size test makes sure both digits exist: "%41" becomes "A", while "%4" at the end
    // stays literal.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];  // a "%" without two hex digits stays as it is
    }
  }
  return out;
}

// "/" followed by the path's non-empty components, split at "/" and "\".
std::string form_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Splitting at both separators collapses repeats and ignores leading or trailing ones, so
  // "a//b\\c/" gives "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (end > start) {
      key += '/';
      key += path.substr(start, end - start);
    }
    start = end + 1;
  }
  // A path with no components maps to the root key "/".
  return key.empty() ? "/" : key;
}

bool has_key(const AssetTable& table, std::string_view key) {
  return phf_find(table.assets, key) != nullptr;
}

}  // namespace

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = phf_find(table.assets, key);
  if (entry == nullptr) return std::nullopt;
  // The buffer is sized to the recorded plain size, and decoding must fill it exactly, so a stream
  // that decodes to any other length gives nullopt just as a missing key does.
  std::string plain(entry->plain_size, '\0');
  std::size_t decoded = plain.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry->brotli.size(), entry->brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) return std::nullopt;
  return plain;
}

std::vector<CspHash> page_csp_hashes(const AssetTable& table, std::string_view key) {
  // Global hashes come first, then the page's own; a key with no page entry gets only the global
  // ones.
  std::vector<CspHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
  if (const PageHashes* page = phf_find(table.page_hashes, key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request) {
  // Query and fragment are cut before decoding, so an encoded %3F stays part of the path.
  std::string_view raw = request.substr(0, request.find_first_of("?#"));
  // Only one trailing slash is dropped, and this happens before percent-decoding.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  // An empty request or "/" asks for index.html.
  if (path.empty()) path = "index.html";

  // E.g. "/docs/" becomes "docs" and is tried as /docs, /docs.html and /docs/index.html, in that
  // order.
  for (const std::string& candidate :
       {form_key(path), form_key(path + ".html"), form_key(path + "/index.html")}) {
    if (has_key(table, candidate)) return candidate;
  }
  // Any unmatched path falls back to the root page, so nullopt comes only when that page is absent
  // as well.
  if (has_key(table, "/index.html")) return std::string{"/index.html"};
  return std::nullopt;
}

std::string page_policy(std::string_view policy, const std::vector<CspHash>& hashes,
                        std::string& page) {
  std::vector<std::string> script_hashes, style_hashes;
  for (const CspHash& hash : hashes) {
    // Any kind other than script is filed as a style hash.
    auto& list = hash.kind == CspHashKind::script ? script_hashes : style_hashes;
    list.emplace_back(hash.source);
  }
  std::vector<Directive> directives = parse_policy(policy);
  // This rewrites the page: script placeholders are filled before style ones, and each directive
  // gets only its own nonces.
  add_sources(directives, "script-src", fill_nonces(page, kScriptNoncePlaceholder), script_hashes);
  add_sources(directives, "style-src", fill_nonces(page, kStyleNoncePlaceholder), style_hashes);
  return write_policy(directives);
}

std::string_view content_type_for(std::string_view key) {
  // The first suffix in table order that the key ends with decides the type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  // Keys with no listed extension, extensionless ones included, get the generic binary type.
  return "application/octet-stream";
}

ServedResponse serve_asset(const AssetTable& table, std::string_view request,
                           const ServeOptions& options) {
  ServedResponse response;
  std::optional<std::string> key = resolve_asset_key(table, request);
  if (!key) {
    response.status = 404;
    return response;
  }
  // The key resolved but its stream did not decode, so the answer is 500 rather than 404.
  std::optional<std::string> body = load_asset(table, *key);
  if (!body) {
    response.status = 500;
    return response;
  }
  response.body = std::move(*body);
  response.headers.emplace_back("Content-Type", content_type_for(*key));
  // This header is sent on every successful answer, HTML or not.
  response.headers.emplace_back("Access-Control-Allow-Origin", options.origin);
  // The nonces are written into the body that was already moved into the response, so the header
  // matches the bytes sent.
  if (key->ends_with(".html")) {
    response.headers.emplace_back(
        "Content-Security-Policy",
        page_policy(options.csp, page_csp_hashes(table, *key), response.body));
  }
  return response;
}

}  // namespace tessivane::shell

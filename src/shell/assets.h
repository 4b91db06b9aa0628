#pragma once
// Serving of the embedded web files under the application's origin, shared by every shell
// (GTK and headless): request path rules with their fallbacks, content types, the cross-origin
// header and the content security policy of pages with the store's hashes added.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace tessivane::shell {

// Marks in a page that the shell replaces by a fresh random nonce at every answer; each one also
// becomes a 'nonce-…' source of the matching directive.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TESSIVANE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TESSIVANE_STYLE_NONCE__";

struct ServedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ServeOptions {
  std::string_view csp;     // the configured policy text (AppConfig's security settings)
  std::string_view origin;  // the window's origin, sent as Access-Control-Allow-Origin
};

// The file's plain bytes, decompressed anew from its stored stream; nullopt when the key is not
// in the store (or its stream does not decode).
std::optional<std::string> load_asset(const AssetTable& table, std::string_view key);

// The policy hashes of an HTML page: the global hashes, then the page's own.
std::vector<CspHash> page_csp_hashes(const AssetTable& table, std::string_view key);

// The store key that answers a request path (the part after the origin, query and fragment
// included), after the fallbacks; nullopt only when not even the page is in the store.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request);

// `policy` with the page's hashes and nonces added to script-src and style-src. Every nonce
// placeholder in `page` is replaced by its fresh number.
std::string page_policy(std::string_view policy, const std::vector<CspHash>& hashes,
                        std::string& page);

// Content type by the key's file extension.
std::string_view content_type_for(std::string_view key);

// The whole answer to a GET of `request` under the application's origin. Status 404 only when
// the store has no page to fall back to; 500 when a stored stream does not decode.
ServedResponse serve_asset(const AssetTable& table, std::string_view request,
                           const ServeOptions& options);

}  // namespace tessivane::shell

/*
 * Reads an update manifest from JSON: a version that must parse as a semantic version, optional
 * notes and publication date, and the package address and decoded signature for one platform. Each
 * malformed field fails with a bad-manifest text that names it. Versions are compared by major,
 * minor and patch, then by their pre-release identifiers under semantic versioning's precedence
 * rules.
 */
#include "shell/updater/manifest.h"

#include "core/json_reply.h"
#include "shell/updater/minisign.h"
#include "shell/updater/texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace tessivane::updater {
namespace {

using Json = nlohmann::json;

// A missing or null key gives nullopt, and any other value that is not text fails.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& root, const char* key) {
  auto it = root.find(key);
  if (it == root.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(texts::bad_manifest("`" + std::string(key) + "` is not a text"));
  return it->get<std::string>();
}

std::expected<void, std::string> read_platform(const Json& root, std::string_view platform, Manifest& manifest) {
  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object())
    return std::unexpected(texts::bad_manifest("`platforms` is missing or not an object"));
  auto entry = platforms->find(std::string(platform));
  // A manifest with no entry for this platform is still valid; its url and signature are left
  // untouched.
  if (entry == platforms->end()) return {};
  const std::string where = "`platforms." + std::string(platform) + "`";
  if (!entry->is_object()) return std::unexpected(texts::bad_manifest(where + " is not an object"));
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string())
    return std::unexpected(texts::bad_manifest(where + " has no `url` text"));
  manifest.url = url->get<std::string>();
  if (!manifest.url.starts_with("https://") && !manifest.url.starts_with("http://"))
    return std::unexpected(texts::bad_manifest("the package address is not an http(s) URL: " + manifest.url));
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string())
    return std::unexpected(texts::bad_manifest(where + " has no `signature` text"));
  auto decoded = decode_base64(signature->get<std::string>());
  if (!decoded) return std::unexpected(texts::bad_manifest("the package signature is not Base64 text"));
  manifest.signature = std::move(*decoded);
  return {};
}

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at each dot, so "rc.1" gives ["rc", "1"]; an empty input gives no identifiers.
std::vector<std::string_view> identifiers(std::string_view pre) {
  std::vector<std::string_view> ids;
  while (!pre.empty()) {
    auto dot = pre.find('.');
    ids.push_back(pre.substr(0, dot));
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return ids;
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // Numeric identifiers compare by length first and then digit by digit, so "10" ranks above "9"
    // because it is longer.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one that has it, so 1.0.0 > 1.0.0-rc.1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  auto ia = identifiers(a), ib = identifiers(b);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (int c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
  return ia.size() == ib.size() ? 0 : ia.size() < ib.size() ? -1 : 1;
}

}  // namespace

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  // Major, minor and patch decide first; for example, 1.2.0 against 1.10.0 gives -1 at the minor
  // number.
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body, std::string_view platform) {
  std::optional<Json> parsed = json::parse_reply(body);
  if (!parsed) return std::unexpected(texts::bad_manifest("the reply is not JSON"));
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(texts::bad_manifest("the reply is not a JSON object"));
  Manifest manifest;
  auto version = root.find("version");
  if (version == root.end() || !version->is_string())
    return std::unexpected(texts::bad_manifest("`version` is missing or not a text"));
  manifest.version = version->get<std::string>();
  // The raw version text is kept alongside its parsed form.
  auto semver = config::parse_semver(manifest.version);
  if (!semver) return std::unexpected(texts::bad_manifest("`version` is not a semantic version: " + manifest.version));
  manifest.semver = *semver;
  auto notes = optional_text(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = notes->value_or("");
  auto date = optional_text(root, "pub_date");
  if (!date) return std::unexpected(date.error());
  manifest.pub_date = *date;
  // The platform entry is read last, so a manifest whose top-level fields are bad fails before its
  // package address is looked at.
  if (auto entry = read_platform(root, platform, manifest); !entry) return std::unexpected(entry.error());
  return manifest;
}

}  // namespace tessivane::updater

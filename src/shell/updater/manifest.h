#pragma once
// The release manifest that the update endpoint serves (our own small JSON format):
//
//   {
//     "version": "2.4.0",                      semantic version of the release (required)
//     "notes": "What changed",                 release notes (optional; null or absent = none)
//     "pub_date": "2026-12-01T10:00:00Z",      publication date, RFC 3339 text (optional)
//     "platforms": {                           one package per platform (required)
//       "linux-x86_64": {
//         "url": "https://.../tessivane-2.4.0-linux-x86_64",   the installer program
//         "signature": "dW50cnVzdGVk..."       Base64 of its .minisig file (prehashed, with the
//       }                                      trusted comment field "version:2.4.0")
//     }
//   }
//
// Unknown members are ignored, so that later releases may add some.

#include "config/app_config.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::updater {

// The package key of the platforms that this build runs on.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  std::string version;
  config::SemVer semver;
  std::string notes;
  std::optional<std::string> pub_date;
  // The entry of the requested platform; empty when the manifest has none for it.
  std::string url;
  std::string signature;  // the .minisig text (decoded from Base64)
};

// Reads a manifest body. A failure is the full error text.
std::expected<Manifest, std::string> parse_manifest(std::string_view body, std::string_view platform);

// Semantic-version precedence: negative, zero or positive. Build metadata plays no part.
int compare_versions(const config::SemVer& a, const config::SemVer& b);

}  // namespace tessivane::updater

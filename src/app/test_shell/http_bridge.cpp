#include "app/test_shell/http_bridge.h"

#include "shell/policy_hash.h"

#include <algorithm>

namespace tessivane::app {

namespace {

constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

// Just after the head's start tag, so that the bridge runs before the page's own scripts; at
// the very start when the page has no head tag.
std::size_t bridge_position(const std::string& page) {
  for (std::string_view tag : {"<head>", "<head "}) {
    std::size_t at = page.find(tag);
    if (at == std::string::npos) continue;
    std::size_t end = page.find('>', at);
    if (end != std::string::npos) return end + 1;
  }
  return 0;
}

}  // namespace

const std::string& http_bridge_hash() {
  static const std::string hash = shell::sha256_policy_source(http_bridge_script());
  return hash;
}

void add_http_bridge(shell::ServedResponse& response) {
  auto policy = std::ranges::find(response.headers, kPolicyHeader,
                                  &std::pair<std::string, std::string>::first);
  if (policy == response.headers.end()) return;
  const std::string script = "<script>" + std::string(http_bridge_script()) + "</script>";
  response.body.insert(bridge_position(response.body), script);
  // The page's nonces are already in the served policy; nothing is left to fill in.
  std::string no_placeholders;
  policy->second = shell::page_policy(
      policy->second, {shell::CspHash{shell::CspHashKind::script, http_bridge_hash()}}, no_placeholders);
}

}  // namespace tessivane::app

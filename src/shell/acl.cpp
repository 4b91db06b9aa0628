#include "shell/acl.h"

#include <algorithm>

namespace tessivane::shell {
namespace {

bool grant_applies(const PermissionGrant& grant, std::string_view window_label, bool local_origin,
                   std::string_view page_url) {
  const bool origin_matches =
      grant.origin == GrantOrigin::local
          ? local_origin
          : !local_origin && glob_match(grant.remote_url_pattern, page_url);
  if (!origin_matches) return false;
  auto matches_label = [&](const std::string& pattern) { return glob_match(pattern, window_label); };
  return std::ranges::any_of(grant.webview_patterns, matches_label) ||
         std::ranges::any_of(grant.window_patterns, matches_label);
}

}  // namespace

std::string not_allowed_error(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point for the last "*": linear in practice, and no
  // recursion for hostile patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<void, std::string> check_plugin_call(const PermissionTable& table,
                                                   std::string_view full_name,
                                                   std::string_view window_label, bool local_origin,
                                                   std::string_view page_url) {
  if (full_name == kChannelFetchCommand) return {};
  // The table is immutable once built, so concurrent checks need no lock.
  if (table.denied.contains(full_name)) return std::unexpected(not_allowed_error(full_name));
  const auto granted = table.granted.find(full_name);
  if (granted == table.granted.end()) return std::unexpected(not_allowed_error(full_name));
  const bool any = std::ranges::any_of(granted->second, [&](const PermissionGrant& grant) {
    return grant_applies(grant, window_label, local_origin, page_url);
  });
  if (!any) return std::unexpected(not_allowed_error(full_name));
  return {};
}

bool open_target_allowed(std::string_view target) {
  // The rule ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ written out: a scheme prefix, one word
  // character, then one more character that "." accepts (anything but a line break); whatever
  // follows does not matter. Written by hand, it reads only those few characters, however long
  // the target.
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix) || target.size() < prefix.size() + 2) continue;
    const char next = target[prefix.size() + 1];
    if (is_word(target[prefix.size()]) && next != '\n' && next != '\r') return true;
  }
  return false;
}

}  // namespace tessivane::shell

#pragma once
// The permission check of the shell's own commands ("plugin:" + group + "|" + command): which
// of them a page may call, from which window and from which origin. The panel's own commands
// are outside the table and never consult it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessivane::shell {

enum class GrantOrigin { local, remote };

// One grant of a command: who may call it.
struct PermissionGrant {
  GrantOrigin origin = GrantOrigin::local;  // local: pages of the application's own origin
  std::string remote_url_pattern;           // glob over the page's URL, for remote grants
  std::vector<std::string> window_patterns;  // globs over the calling window's label
  std::vector<std::string> webview_patterns; // globs over the calling web view's label
  std::optional<std::uint64_t> scope;       // key into PermissionTable::command_scopes
  bool operator==(const PermissionGrant&) const = default;
};

struct Permission {
  std::string identifier;  // "allow-set-title", "deny-set-title"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;  // "default"
  std::string description;
  // Permission identifiers of the group, or "<group>:default" for another group's default set.
  std::vector<std::string> members;
  bool operator==(const PermissionSet&) const = default;
};

// What one command group offers: its default set and its allow/deny permissions.
struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
  bool operator==(const PermissionManifest&) const = default;
};

using GrantMap = std::map<std::string, std::vector<PermissionGrant>, std::less<>>;

struct PermissionTable {
  GrantMap granted;  // full command name -> its grants
  GrantMap denied;   // a name listed here is refused whatever `granted` says
  std::map<std::uint64_t, std::vector<nlohmann::json>> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>> global_scopes;
  bool app_command_check = false;  // when set, the panel's own commands go through the table too
  // The manifests the grants were resolved from; they travel with the table, the check never
  // reads them.
  std::map<std::string, PermissionManifest> manifests;
};

// The shell's internal command that hands a channel's payload to the page; it passes without
// consulting the table, since channel messages belong to the call that opened the channel.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// "Command " + name + " not allowed by ACL".
std::string not_allowed_error(std::string_view full_name);

// Glob match: "*" any run of characters, "?" one character, anything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The check of one call of a shell command. `local_origin` says whether the calling page is
// served from the application's own origin; `page_url` is only read for remote grants. The
// calling web view carries the window's label (one web view per window).
std::expected<void, std::string> check_plugin_call(const PermissionTable& table,
                                                   std::string_view full_name,
                                                   std::string_view window_label, bool local_origin,
                                                   std::string_view page_url = {});

// The open service's own rule for targets of "plugin:shell|open": mailto:, tel: and web
// addresses only.
bool open_target_allowed(std::string_view target);

}  // namespace tessivane::shell

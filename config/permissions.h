#pragma once
// The permission table of the window `main`: which shell commands its page may call. One grant
// (window `main`, pages of the application's own origin) names permission sets of the shell's
// manifests; it is resolved when the panel is built, and only the result is materialised.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace tessivane::config {

// One command group of the shell: its commands and the members of its default set (command
// names, or "<group>:default" for another group's default set).
struct CommandGroup {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_commands;
  std::span<const std::string_view> default_sets;
};

std::span<const CommandGroup> command_groups();

// "plugin:" + the group's name without a leading "core:" + "|".
std::string command_prefix(std::string_view group);

// "set_title" -> "allow-set-title" / "deny-set-title".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Group name -> manifest, for every command group.
std::map<std::string, shell::PermissionManifest> make_permission_manifests();

// The permission sets that the grant of `main` names: "<group>:<permission or default>".
std::span<const std::string_view> main_window_permissions();

// Expands permission references against the manifests into full command names, ascending and
// without duplicates. Throws std::runtime_error on a reference that no manifest holds.
std::vector<std::string> resolve_permissions(const std::map<std::string, shell::PermissionManifest>& manifests,
                                             std::span<const std::string_view> references);

// The resolved grant of `main`: full command names in ascending byte order.
std::span<const std::string_view> granted_commands();

// The table as the shell checks it: every granted command with one grant (local origin, window
// pattern "main"), nothing denied, no scopes, and the manifests beside them.
shell::PermissionTable make_permission_table();

}  // namespace tessivane::config

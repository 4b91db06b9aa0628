/*
 * Turns the command groups into the shell's permission manifests, resolves permission references
 * into prefixed command names, and builds the permission table for the main window. manifest_of
 * gives each group an allow and a deny permission per command, plus a default set. expand follows
 * references through those manifests recursively and collects the names into a sorted set.
 * make_permission_table does not resolve at start-up: it grants the fixed kGrantedCommands list
 * and attaches the manifests, while resolve_permissions over main_window_permissions produces the
 * list that table must match.
 */
#include "config/permissions.h"

#include <array>
#include <set>
#include <stdexcept>

namespace tessivane::config {
namespace {

using namespace std::string_view_literals;

// "core:default" fans out to the nine core defaults and "updater:default" to all four updater
// commands. The two allow references give one command each, for example "plugin:shell|open".
constexpr std::array kMainWindowPermissions = {
    "core:default"sv, "shell:allow-open"sv, "updater:default"sv, "process:allow-restart"sv,
};

// The resolution of kMainWindowPermissions against the manifests (checked by the tests), kept
// as a table so that start-up resolves nothing.
constexpr std::array kGrantedCommands = {
    "plugin:app|bundle_type"sv, "plugin:app|framework_version"sv, "plugin:app|identifier"sv,
    "plugin:app|name"sv, "plugin:app|register_listener"sv, "plugin:app|remove_listener"sv,
    "plugin:app|version"sv,
    "plugin:event|emit"sv, "plugin:event|emit_to"sv, "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    "plugin:image|from_bytes"sv, "plugin:image|from_path"sv, "plugin:image|new"sv,
    "plugin:image|rgba"sv, "plugin:image|size"sv,
    "plugin:menu|append"sv, "plugin:menu|create_default"sv, "plugin:menu|get"sv,
    "plugin:menu|insert"sv, "plugin:menu|is_checked"sv, "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv, "plugin:menu|new"sv, "plugin:menu|popup"sv, "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv, "plugin:menu|remove_at"sv, "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv, "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv, "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv, "plugin:menu|set_enabled"sv, "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv, "plugin:menu|text"sv,
    "plugin:path|basename"sv, "plugin:path|dirname"sv, "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv, "plugin:path|join"sv, "plugin:path|normalize"sv,
    "plugin:path|resolve"sv, "plugin:path|resolve_directory"sv,
    "plugin:process|restart"sv,
    "plugin:resources|close"sv,
    "plugin:shell|open"sv,
    "plugin:tray|get_by_id"sv, "plugin:tray|new"sv, "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv, "plugin:tray|set_icon_as_template"sv, "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv, "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv, "plugin:tray|set_tooltip"sv, "plugin:tray|set_visible"sv,
    "plugin:updater|check"sv, "plugin:updater|download"sv, "plugin:updater|download_and_install"sv,
    "plugin:updater|install"sv,
    "plugin:webview|get_all_webviews"sv, "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv, "plugin:webview|webview_size"sv,
    "plugin:window|available_monitors"sv, "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv, "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv, "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv, "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv, "plugin:window|is_decorated"sv, "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv, "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv, "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv, "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv, "plugin:window|is_visible"sv,
    "plugin:window|monitor_from_point"sv, "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv, "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv, "plugin:window|theme"sv, "plugin:window|title"sv,
};

// Only underscores change: "set_app_theme" becomes "set-app-theme".
std::string hyphenated(std::string_view command) {
  std::string text(command);
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

shell::PermissionManifest manifest_of(const CommandGroup& group) {
  shell::PermissionManifest manifest;
  manifest.default_set.identifier = "default";
  // Whole references from default_sets go in verbatim, ahead of the allow names of the default
  // commands.
  for (std::string_view set : group.default_sets) manifest.default_set.members.emplace_back(set);
  for (std::string_view command : group.default_commands) {
    manifest.default_set.members.push_back(allow_permission(command));
  }
  for (std::string_view command : group.commands) {
    // For shell's "open" this stores "allow-open", allowing ["open"], and "deny-open", with "open"
    // in its third list instead. A repeated command rewrites the same entries.
    manifest.permissions[allow_permission(command)] = {allow_permission(command), {std::string(command)}, {}};
    manifest.permissions[deny_permission(command)] = {deny_permission(command), {}, {std::string(command)}};
  }
  return manifest;
}

using ManifestMap = std::map<std::string, shell::PermissionManifest>;

// A reference splits at its last colon: "core:window:default" is group "core:window" with
// identifier "default". A reference with no colon throws, as does a depth past 16 from default
// sets that name each other.
void expand(const ManifestMap& manifests, std::string_view reference, std::set<std::string>& names,
            int depth) {
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos || depth > 16) {
    throw std::runtime_error("invalid permission reference: " + std::string(reference));
  }
  const std::string group(reference.substr(0, colon));
  const std::string identifier(reference.substr(colon + 1));
  const auto manifest = manifests.find(group);
  if (manifest == manifests.end()) throw std::runtime_error("unknown permission group: " + group);
  if (identifier == "default") {
    for (const std::string& member : manifest->second.default_set.members) {
      // A member with a colon is a full reference; a bare member belongs to this group, so
      // "allow-version" in core:app becomes "core:app:allow-version".
      const bool is_set = member.find(':') != std::string::npos;
      expand(manifests, is_set ? member : group + ":" + member, names, depth + 1);
    }
    return;
  }
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end()) {
    throw std::runtime_error("unknown permission: " + std::string(reference));
  }
  // Only allowed commands are collected, so a deny permission adds nothing, and the set drops
  // duplicates that come from overlapping references.
  for (const std::string& command : permission->second.allowed_commands) {
    names.insert(command_prefix(group) + command);
  }
}

}  // namespace

// "core:window" gives "plugin:window|" and "shell" gives "plugin:shell|"; only a leading "core:"
// is removed.
std::string command_prefix(std::string_view group) {
  if (group.starts_with("core:")) group.remove_prefix(5);
  return "plugin:" + std::string(group) + "|";
}

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

// Keyed by group name; a repeated name would replace the earlier manifest.
ManifestMap make_permission_manifests() {
  ManifestMap manifests;
  for (const CommandGroup& group : command_groups()) manifests[std::string(group.name)] = manifest_of(group);
  return manifests;
}

std::span<const std::string_view> main_window_permissions() { return kMainWindowPermissions; }

// Returns the names sorted and unique, in the byte order kGrantedCommands is written in. Any
// unknown group or permission throws std::runtime_error.
std::vector<std::string> resolve_permissions(const ManifestMap& manifests,
                                             std::span<const std::string_view> references) {
  std::set<std::string> names;
  for (std::string_view reference : references) expand(manifests, reference, names, 0);
  return {names.begin(), names.end()};
}

std::span<const std::string_view> granted_commands() { return kGrantedCommands; }

shell::PermissionTable make_permission_table() {
  shell::PermissionTable table;
  // One grant of local origin naming "main", the label main_window_settings gives the panel's
  // window.
  const shell::PermissionGrant main_only{shell::GrantOrigin::local, {}, {"main"}, {}, std::nullopt};
  // Each granted command gets its own one-element grant list.
  for (std::string_view name : kGrantedCommands) table.granted.emplace(std::string(name), std::vector{main_only});
  table.app_command_check = false;
  // The manifests are attached even though the grants made at start-up come only from
  // kGrantedCommands.
  table.manifests = make_permission_manifests();
  return table;
}

}  // namespace tessivane::config

/*
 * Checks the permission data built for the app against a hand-written list of the commands that
 * the page in `main` may call. expected_names turns that list into sorted "plugin:group|command"
 * names. The tests compare those names with make_permission_table's granted entries, with
 * granted_commands, and with what resolve_permissions makes of main_window_permissions over
 * make_permission_manifests. The manifests are pinned group by group, and three bad references
 * must each throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/permissions.h"

namespace tessivane::config {
namespace {

// The commands that the page in `main` may call, by group, as the product grants them.
const std::map<std::string, std::vector<std::string>> kExpectedGrants = {
    {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener",
             "remove_listener", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
              "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
              "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
              "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                "scale_factor", "theme", "title"}},
};

// Each pair becomes "plugin:" + group + "|" + command, e.g. "plugin:process|restart". Sorting by
// std::string's ordering lets the tests compare whole vectors with ==, order included.
std::vector<std::string> expected_names() {
  std::vector<std::string> names;
  for (const auto& [group, commands] : kExpectedGrants) {
    for (const auto& command : commands) names.push_back("plugin:" + group + "|" + command);
  }
  std::ranges::sort(names);
  return names;
}

TEST(PermissionTable, GrantsExactlyTheNinetyFourCommandsInByteOrder) {
  const shell::PermissionTable table = make_permission_table();
  const std::vector<std::string> expected = expected_names();
  // The list is checked first: 7+4+5+22+8+1+1+1+11+4+4+26 = 94, so an edit to kExpectedGrants
  // fails here rather than as a mismatch further down.
  ASSERT_EQ(expected.size(), 94u);
  std::vector<std::string> granted;
  // Names are collected in the table's own order, so the equality with the sorted list below also
  // checks that order. Each command has exactly one grant: local origin, window "main", every
  // other field empty.
  for (const auto& [name, grants] : table.granted) {
    granted.push_back(name);
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0], (shell::PermissionGrant{shell::GrantOrigin::local, {}, {"main"}, {}, std::nullopt}));
  }
  EXPECT_EQ(granted, expected);
  EXPECT_TRUE(std::ranges::is_sorted(granted_commands()));
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.app_command_check);
}

// Resolution must reproduce the built table exactly, order included.
TEST(PermissionTable, ResolvingTheGrantOfMainAgainstTheManifestsGivesTheTable) {
  const auto manifests = make_permission_manifests();
  const std::vector<std::string> resolved = resolve_permissions(manifests, main_window_permissions());
  EXPECT_EQ(resolved, std::vector<std::string>(granted_commands().begin(), granted_commands().end()));
  EXPECT_EQ(resolved, expected_names());
}

TEST(PermissionManifests, GroupsCommandsAndDefaultSets) {
  struct Expected {
    const char* group;
    std::size_t commands;
    std::size_t default_members;
  };
  // Rows must follow the manifests' iteration order, since one iterator walks both side by side.
  // "core" has no commands of its own, only nine default references.
  const Expected table[] = {
      {"core", 0, 9},          {"core:app", 14, 7},     {"core:event", 4, 4},
      {"core:image", 5, 5},    {"core:menu", 22, 22},   {"core:path", 8, 8},
      {"core:resources", 1, 1}, {"core:tray", 11, 11},  {"core:webview", 18, 4},
      {"core:window", 76, 26}, {"process", 2, 2},       {"shell", 5, 1},
      {"updater", 4, 4},
  };
  const auto manifests = make_permission_manifests();
  ASSERT_EQ(manifests.size(), 13u);
  auto it = manifests.begin();
  for (const Expected& e : table) {
    ASSERT_EQ(it->first, e.group);
    // Each command yields an allow- and a deny- permission, as the set_title pair below shows, so
    // core:window's 76 commands give 152.
    EXPECT_EQ(it->second.permissions.size(), 2 * e.commands) << e.group;
    EXPECT_EQ(it->second.default_set.identifier, "default");
    EXPECT_TRUE(it->second.default_set.description.empty());
    EXPECT_EQ(it->second.default_set.members.size(), e.default_members) << e.group;
    ++it;
  }
  // A default set may name another group's default set, as "core:app:default", or bare permissions
  // of its own group, as process does.
  EXPECT_EQ(manifests.at("core").default_set.members.front(), "core:app:default");
  EXPECT_EQ(manifests.at("process").default_set.members,
            (std::vector<std::string>{"allow-exit", "allow-restart"}));

  const auto& set_title = manifests.at("core:window").permissions;
  EXPECT_EQ(set_title.at("allow-set-title"),
            (shell::Permission{"allow-set-title", {"set_title"}, {}}));
  EXPECT_EQ(set_title.at("deny-set-title"), (shell::Permission{"deny-set-title", {}, {"set_title"}}));
}

TEST(PermissionManifests, ResolutionErrorsNameTheReference) {
  const auto manifests = make_permission_manifests();
  // Each reference fails to resolve in its own way: its group is unknown, its permission is
  // unknown in a known group, or it has no colon to split at. Each is resolved alone.
  for (std::string_view reference : {"nothing:default", "shell:allow-teleport", "no-colon"}) {
    const std::array refs{reference};
    EXPECT_THROW(resolve_permissions(manifests, refs), std::runtime_error) << reference;
  }
}

}  // namespace
}  // namespace tessivane::config

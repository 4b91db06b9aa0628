// The shell's command groups as its permission manifests describe them: every command of each
// group and the members of the group's default set.

#include <array>
#include <string_view>

#include "config/permissions.h"

namespace tessivane::config {
namespace {

using namespace std::string_view_literals;

// Lists every command of core:app. manifest_of turns each into an allow and a deny permission, so
// "app_hide" gives "allow-app-hide" and "deny-app-hide".
constexpr std::array kAppCommands = {
    "app_hide"sv, "app_show"sv, "bundle_type"sv, "default_window_icon"sv,
    "fetch_data_store_identifiers"sv, "framework_version"sv, "identifier"sv, "name"sv,
    "register_listener"sv, "remove_data_store"sv, "remove_listener"sv, "set_app_theme"sv,
    "set_dock_visibility"sv, "version"sv,
};
// These become allow permissions in the group's default set. Commands outside it, such as app_hide
// or set_app_theme, are allowed only by naming their own allow permission.
constexpr std::array kAppDefault = {
    "bundle_type"sv, "framework_version"sv, "identifier"sv, "name"sv,
    "register_listener"sv, "remove_listener"sv, "version"sv,
};

// kGroups passes this array as both the command list and the default list, so the group's default
// allows all four commands.
constexpr std::array kEventCommands = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};

// Also used whole as core:image's default list.
constexpr std::array kImageCommands = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};

// Also the whole default list of core:menu, so core:default grants every menu command.
constexpr std::array kMenuCommands = {
    "append"sv, "create_default"sv, "get"sv, "insert"sv, "is_checked"sv, "is_enabled"sv,
    "items"sv, "new"sv, "popup"sv, "prepend"sv, "remove"sv, "remove_at"sv,
    "set_accelerator"sv, "set_as_app_menu"sv, "set_as_help_menu_for_nsapp"sv,
    "set_as_window_menu"sv, "set_as_windows_menu_for_nsapp"sv, "set_checked"sv,
    "set_enabled"sv, "set_icon"sv, "set_text"sv, "text"sv,
};

constexpr std::array kPathCommands = {
    "basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv,
    "join"sv, "normalize"sv, "resolve"sv, "resolve_directory"sv,
};

constexpr std::array kResourcesCommands = {"close"sv};

// Used whole as core:tray's default, which is how the main window gets every tray command through
// core:default.
constexpr std::array kTrayCommands = {
    "get_by_id"sv, "new"sv, "remove_by_id"sv, "set_icon"sv, "set_icon_as_template"sv,
    "set_menu"sv, "set_show_menu_on_left_click"sv, "set_temp_dir_path"sv, "set_title"sv,
    "set_tooltip"sv, "set_visible"sv,
};

constexpr std::array kWebviewCommands = {
    "clear_all_browsing_data"sv, "create_webview"sv, "create_webview_window"sv,
    "get_all_webviews"sv, "internal_toggle_devtools"sv, "print"sv, "reparent"sv,
    "set_webview_auto_resize"sv, "set_webview_background_color"sv, "set_webview_focus"sv,
    "set_webview_position"sv, "set_webview_size"sv, "set_webview_zoom"sv, "webview_close"sv,
    "webview_hide"sv, "webview_position"sv, "webview_show"sv, "webview_size"sv,
};
// core:webview's default keeps four of the webview commands; creating, closing or moving a webview
// needs its own allow permission.
constexpr std::array kWebviewDefault = {
    "get_all_webviews"sv, "internal_toggle_devtools"sv, "webview_position"sv, "webview_size"sv,
};

// Commands that change a window, such as set_size or close, are outside core:window's default and
// so are not granted to the main window.
constexpr std::array kWindowCommands = {
    "available_monitors"sv, "center"sv, "close"sv, "create"sv, "current_monitor"sv,
    "cursor_position"sv, "destroy"sv, "get_all_windows"sv, "hide"sv, "inner_position"sv,
    "inner_size"sv, "internal_toggle_maximize"sv, "is_always_on_top"sv, "is_closable"sv,
    "is_decorated"sv, "is_enabled"sv, "is_focused"sv, "is_fullscreen"sv, "is_maximizable"sv,
    "is_maximized"sv, "is_minimizable"sv, "is_minimized"sv, "is_resizable"sv, "is_visible"sv,
    "maximize"sv, "minimize"sv, "monitor_from_point"sv, "outer_position"sv, "outer_size"sv,
    "primary_monitor"sv, "request_user_attention"sv, "scale_factor"sv,
    "set_always_on_bottom"sv, "set_always_on_top"sv, "set_background_color"sv,
    "set_badge_count"sv, "set_badge_label"sv, "set_closable"sv, "set_content_protected"sv,
    "set_cursor_grab"sv, "set_cursor_icon"sv, "set_cursor_position"sv, "set_cursor_visible"sv,
    "set_decorations"sv, "set_effects"sv, "set_enabled"sv, "set_focus"sv, "set_focusable"sv,
    "set_fullscreen"sv, "set_icon"sv, "set_ignore_cursor_events"sv, "set_max_size"sv,
    "set_maximizable"sv, "set_min_size"sv, "set_minimizable"sv, "set_overlay_icon"sv,
    "set_position"sv, "set_progress_bar"sv, "set_resizable"sv, "set_shadow"sv,
    "set_simple_fullscreen"sv, "set_size"sv, "set_size_constraints"sv, "set_skip_taskbar"sv,
    "set_theme"sv, "set_title"sv, "set_title_bar_style"sv, "set_visible_on_all_workspaces"sv,
    "show"sv, "start_dragging"sv, "start_resize_dragging"sv, "theme"sv, "title"sv,
    "toggle_maximize"sv, "unmaximize"sv, "unminimize"sv,
};
// Only commands that read state, and the internal maximise toggle.
constexpr std::array kWindowDefault = {
    "available_monitors"sv, "current_monitor"sv, "cursor_position"sv, "get_all_windows"sv,
    "inner_position"sv, "inner_size"sv, "internal_toggle_maximize"sv, "is_always_on_top"sv,
    "is_closable"sv, "is_decorated"sv, "is_enabled"sv, "is_focused"sv, "is_fullscreen"sv,
    "is_maximizable"sv, "is_maximized"sv, "is_minimizable"sv, "is_minimized"sv,
    "is_resizable"sv, "is_visible"sv, "monitor_from_point"sv, "outer_position"sv,
    "outer_size"sv, "primary_monitor"sv, "scale_factor"sv, "theme"sv, "title"sv,
};

// The process default allows both commands, but the main window is given only
// process:allow-restart.
constexpr std::array kProcessCommands = {"exit"sv, "restart"sv};

constexpr std::array kShellCommands = {"execute"sv, "kill"sv, "open"sv, "spawn"sv, "stdin_write"sv};
// Only open is in the shell default; execute, kill, spawn and stdin_write each need their own
// allow permission.
constexpr std::array kShellDefault = {"open"sv};

// The updater default is every updater command, and all of them are granted through
// updater:default.
constexpr std::array kUpdaterCommands = {"check"sv, "download"sv, "download_and_install"sv, "install"sv};

// Members with a colon are whole references. expand resolves each one itself, so core:default
// yields the default sets of these nine groups.
constexpr std::array kCoreDefaultSets = {
    "core:app:default"sv, "core:event:default"sv, "core:image:default"sv,
    "core:menu:default"sv, "core:path:default"sv, "core:resources:default"sv,
    "core:tray:default"sv, "core:webview:default"sv, "core:window:default"sv,
};

// Each name becomes a manifest key. expand splits a reference at its last colon, so
// "core:app:default" looks up group "core:app". The bare "core" group has no commands and only
// gathers the other core defaults.
constexpr std::array<CommandGroup, 13> kGroups = {{
    {"core", {}, {}, kCoreDefaultSets},
    {"core:app", kAppCommands, kAppDefault, {}},
    {"core:event", kEventCommands, kEventCommands, {}},
    {"core:image", kImageCommands, kImageCommands, {}},
    {"core:menu", kMenuCommands, kMenuCommands, {}},
    {"core:path", kPathCommands, kPathCommands, {}},
    {"core:resources", kResourcesCommands, kResourcesCommands, {}},
    {"core:tray", kTrayCommands, kTrayCommands, {}},
    {"core:webview", kWebviewCommands, kWebviewDefault, {}},
    {"core:window", kWindowCommands, kWindowDefault, {}},
    {"process", kProcessCommands, kProcessCommands, {}},
    {"shell", kShellCommands, kShellDefault, {}},
    {"updater", kUpdaterCommands, kUpdaterCommands, {}},
}};

}  // namespace

// A span over the static table, valid for the whole run; make_permission_manifests builds one
// manifest per entry.
std::span<const CommandGroup> command_groups() { return kGroups; }

}  // namespace tessivane::config

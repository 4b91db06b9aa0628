#pragma once
// Start at login: an XDG autostart entry `<autostart_dir>/Tessivane.desktop` that runs the panel
// with --start-service. The entry's existence is the whole setting.

#include "core/settings.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessivane::platform {

// The cause of "Failed to open registry key: " when the settings name no autostart folder.
inline constexpr std::string_view kNoAutostartFolder =
    "no autostart folder (neither XDG_CONFIG_HOME nor HOME names one)";

std::expected<bool, std::string> get_auto_start(const Settings& settings);
std::expected<void, std::string> set_auto_start(const Settings& settings, bool enabled);

// The entry's Exec= value: the executable in double quotes, then " --start-service", quoted
// and escaped as desktop entries require.
std::string autostart_exec_value(const std::filesystem::path& exe);

}  // namespace tessivane::platform

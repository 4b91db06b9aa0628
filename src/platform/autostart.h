#pragma once
// Start at login: an XDG autostart entry `<autostart_dir>/Tessivane.desktop` that runs the panel
// with --start-service. The entry's existence is the whole setting.

#include "core/settings.h"

#include <expected>
#include <filesystem>
#include <string>

namespace tessivane::platform {

std::expected<bool, std::string> get_auto_start(const Settings& settings);
std::expected<void, std::string> set_auto_start(const Settings& settings, bool enabled);

// The entry's Exec= value: the executable in double quotes, then " --start-service", quoted
// and escaped as desktop entries require.
std::string autostart_exec_value(const std::filesystem::path& exe);

}  // namespace tessivane::platform

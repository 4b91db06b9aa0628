#pragma once
// The path of the running executable.

#include <expected>
#include <filesystem>
#include <string>

namespace tessivane::platform {

// The absolute path of this process's executable, or the system's error text. Read once at
// start-up into the settings (Settings::exe_path, or Settings::exe_path_error on failure).
std::expected<std::filesystem::path, std::string> current_exe_path();

}  // namespace tessivane::platform

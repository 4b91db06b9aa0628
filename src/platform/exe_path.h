#pragma once
// The path of the running executable.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessivane::platform {

// The cause placed after "Failed to get exe path: " when the settings carry no executable path.
inline constexpr std::string_view kExePathUnknown = "the running executable's path is unknown";

// The absolute path of this process's executable, or the system's error text.
std::expected<std::filesystem::path, std::string> current_exe_path();

}  // namespace tessivane::platform

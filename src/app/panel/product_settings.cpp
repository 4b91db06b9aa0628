/*
 * Builds the panel's Settings from the process: the executable's path or why it could not be
 * found, the XDG data and config homes (each falling back to a folder under HOME), the build's
 * support host, and a copy of every argument.
 */
#include "app/panel/product_settings.h"

#include "platform/exe_path.h"
#include "tessivane_config/build_settings.h"

#include <cstdlib>

namespace tessivane::app {

namespace {

// An environment variable that names an absolute folder, else nullopt.
std::optional<std::filesystem::path> folder_from(const char* name) {
  const char* value = std::getenv(name);
  // An empty or relative value counts as unset, so HOME=docs yields nullopt rather than a path
  // relative to the working folder.
  if (!value || !*value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_subfolder(const char* relative) {
  auto home = folder_from("HOME");
  if (!home) return std::nullopt;
  return *home / relative;
}

}  // namespace

Settings product_settings(int argc, char** argv) {
  Settings s;
  if (auto exe = platform::current_exe_path()) s.exe_path = *exe;
  else s.exe_path_error = exe.error();
  // The folder that stands for APPDATA: the XDG data home.
  s.data_dir = folder_from("XDG_DATA_HOME");
  if (!s.data_dir) s.data_dir = home_subfolder(".local/share");
  auto config_home = folder_from("XDG_CONFIG_HOME");
  if (!config_home) config_home = home_subfolder(".config");
  s.autostart_dir = config_home ? *config_home / "autostart" : std::filesystem::path();
  s.support_url = config::build::kSupportHost;
  s.args.assign(argv, argv + argc);
  return s;
}

}  // namespace tessivane::app

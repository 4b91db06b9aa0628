#pragma once
// The panel's own settings and package information. They are fixed when the panel is built: no
// file, registry value or option changes them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/security.h"
#include "config/window_settings.h"

namespace tessivane::config {

inline constexpr std::string_view kProductName = "Tessivane";
// The maker's domain (kestrowind.example) with its labels reversed, then "panel".
inline constexpr std::string_view kIdentifier = "example.kestrowind.panel";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  bool operator==(const SemVer&) const = default;
  std::string to_string() const;
};

// Strict semantic-version reader (MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros).
std::optional<SemVer> parse_semver(std::string_view text);

struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// Reader of the development-server address: scheme "http" or "https", host, optional port, path.
std::optional<DevServerUrl> parse_dev_server_url(std::string_view text);

struct AppSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  // The shell builds no tray of its own; the panel builds its tray itself.
  bool has_tray_icon = false;
  bool macos_private_api = false;
  bool with_global_shell_api = false;  // the shell's script interface as a page global
  bool enable_gtk_app_id = false;
};

struct BuildSettings {
  std::string dev_url;        // development time only: served pages come from the embedded assets
  std::string frontend_dist;  // relative to the configuration folder
  // Commands to run before development, build and bundling: none.
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
};

struct BundleSettings {
  std::vector<std::string> icons;
};

enum class InstallMode { basicUi, passive, quiet };

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  InstallMode installMode = InstallMode::quiet;
};

// The updater's plugin entry as the update service reads it:
// {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "quiet"}}.
nlohmann::ordered_json to_json(const UpdaterSettings& settings);
// The update service's reading of that entry; an error names the member that is wrong.
std::expected<UpdaterSettings, std::string> updater_settings_from_json(const nlohmann::ordered_json& entry);
std::string_view install_mode_name(InstallMode mode);

struct PluginSettings {
  UpdaterSettings updater;  // the only plugin with settings
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;  // none: the shell's default
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;

  const WindowSettings& main_window() const { return app.windows.front(); }
};

struct AppIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

WindowSettings main_window_settings();
UpdaterSettings updater_settings();

// Builds the configuration from the built-in values. Throws std::runtime_error when one of the
// values that are parsed (the version text, the development-server address) does not parse.
AppConfig make_app_config();
AppIdentity make_app_identity(const AppConfig& config);

}  // namespace tessivane::config

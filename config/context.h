#pragma once
// The application context: everything the shell needs from the panel that is fixed when the
// panel is built. Built once at start-up by generate_context, then owned by the shell.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/acl.h"
#include "shell/asset_table.h"

namespace tessivane::config {

// An RGBA image (8 bits per channel, rows from the top) whose pixels live in static data.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The default window icon: 32 x 32, 4,096 bytes; the tray shows it too.
Image default_window_icon();

struct AppContext {
  AppConfig config;
  AppIdentity identity;
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;  // none: the panel builds its tray from the window icon
  shell::PermissionTable permissions;
  // The asset store on the heap; its bytes stay in static data.
  std::unique_ptr<const shell::AssetTable> assets;
  std::vector<std::string> plugin_init_scripts;  // none
};

// Builds the context from the built-in values and the store description `assets` (copied into
// a heap object). Throws std::runtime_error when a built-in value does not parse; `run` treats
// that as the fatal start-up failure it is.
AppContext generate_context(shell::AssetTable assets);

}  // namespace tessivane::config

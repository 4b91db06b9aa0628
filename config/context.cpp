/*
 * Builds the AppContext from the built-in configuration, the permission table and the code-drawn
 * window icon.
 */
#include "config/context.h"

#include "config/icon_art.h"
#include "config/permissions.h"

namespace tessivane::config {
namespace {

constexpr auto kWindowIconPixels = icon_art::window_icon();

}  // namespace

Image default_window_icon() {
  return {kWindowIconPixels, icon_art::kWindowIconSize, icon_art::kWindowIconSize};
}

// The identity parses the config's version, so config is filled first; a throw there comes before
// the assets are copied.
AppContext generate_context(shell::AssetTable assets) {
  AppContext context;
  context.config = make_app_config();
  context.identity = make_app_identity(context.config);
  context.assets = std::make_unique<const shell::AssetTable>(assets);
  context.permissions = make_permission_table();
  context.default_window_icon = default_window_icon();
  return context;
}

}  // namespace tessivane::config

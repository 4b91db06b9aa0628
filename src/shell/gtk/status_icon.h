#pragma once
// The tray's indicator, and the icon it falls back to where no
// StatusNotifierItem host runs: GTK's status icon, docked in a system tray over
// XEmbed. GTK thread only.

#include <functional>
#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkMenu GtkMenu;

namespace tessivane::shell::gtk {

struct StatusIconOptions {
  std::string icon_name;  // in the icon theme; empty: no icon
  std::string tooltip;
  GtkMenu* menu = nullptr;                // shown on a right click; must outlive the indicator
  std::function<void()> on_activate;      // a left click
  std::function<void(bool)> on_embedded;  // the icon was docked in a system tray, or left it
};

// An AppIndicator of `id` showing `icon_name` from `theme_path` (both may be
// empty) whose fallback icon follows `options`. The caller owns the reference.
AppIndicator* new_indicator(const std::string& id, const std::string& icon_name,
                            const std::string& theme_path, StatusIconOptions options);

}  // namespace tessivane::shell::gtk

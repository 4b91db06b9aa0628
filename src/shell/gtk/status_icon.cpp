#include "shell/gtk/status_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tessivane::shell::gtk {

namespace {

// AppIndicator's own fallback names its status icon once GTK has docked it, and
// GTK renames a docked icon by giving it a new window. The resize GTK asked of
// the first window is still counted when the new one's first sizes arrive, so
// the tray's map of the new window thaws its updates once more than they were
// frozen: "gdk_window_thaw_toplevel_updates: assertion
// 'window->update_and_descendants_freeze_count > 0' failed" on each start under
// a system tray. This fallback makes the same icon, never renamed, and reports
// a left click as an activation.
constexpr const char* kOptionsKey = "tessivane-status-icon";

AppIndicatorClass* parent_class = nullptr;

StatusIconOptions* options_of(AppIndicator* indicator) {
  return static_cast<StatusIconOptions*>(g_object_get_data(G_OBJECT(indicator), kOptionsKey));
}

void on_activate(GtkStatusIcon*, gpointer data) {
  auto& options = *static_cast<StatusIconOptions*>(data);
  if (options.on_activate) options.on_activate();
}

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
  auto& options = *static_cast<StatusIconOptions*>(data);
  if (options.menu) gtk_menu_popup_at_pointer(options.menu, nullptr);
}

// GTK 3's status icon is deprecated, and it is still GTK's only icon in an
// XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void on_embedded_changed(GObject* icon, GParamSpec*, gpointer data) {
  auto& options = *static_cast<StatusIconOptions*>(data);
  if (options.on_embedded) options.on_embedded(gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)));
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  StatusIconOptions* options = options_of(indicator);
  if (!options) return parent_class->fallback(indicator);
  GtkStatusIcon* icon = options->icon_name.empty()
                            ? gtk_status_icon_new()
                            : gtk_status_icon_new_from_icon_name(options->icon_name.c_str());
  gtk_status_icon_set_title(icon, options->tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, options->tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), options);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), options);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_changed), options);
  return icon;
}

// A StatusNotifierItem host has come up: the indicator shows there instead.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  StatusIconOptions* options = options_of(indicator);
  if (!options) return parent_class->unfallback(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, options);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
  if (options->on_embedded) options->on_embedded(false);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void init_class(gpointer klass, gpointer) {
  parent_class = static_cast<AppIndicatorClass*>(g_type_class_peek_parent(klass));
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = make_status_icon;
  indicator_class->unfallback = drop_status_icon;
}

GType indicator_type() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(APP_INDICATOR_TYPE, &parent);
    return g_type_register_static_simple(APP_INDICATOR_TYPE, "TessivaneTrayIndicator",
                                         parent.class_size, init_class, parent.instance_size,
                                         nullptr, GTypeFlags{});
  }();
  return type;
}

}  // namespace

AppIndicator* new_indicator(const std::string& id, const std::string& icon_name,
                            const std::string& theme_path, StatusIconOptions options) {
  // As app_indicator_new_with_path builds it; the fallback first runs from the
  // main loop, once its icon options are attached.
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(indicator_type(), "id", id.c_str(), "category", "ApplicationStatus", "icon-name",
                   icon_name.c_str(), "icon-theme-path",
                   theme_path.empty() ? nullptr : theme_path.c_str(), nullptr));
  g_object_set_data_full(G_OBJECT(indicator), kOptionsKey, new StatusIconOptions(std::move(options)),
                         [](gpointer options) { delete static_cast<StatusIconOptions*>(options); });
  return indicator;
}

}  // namespace tessivane::shell::gtk

#include "shell/gtk/tray.h"

#include "platform/run_files.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/status_icon.h"
#include "shell/gtk/tray_presence.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <exception>

namespace tessivane::shell::gtk {

namespace {

constexpr const char* kIndicatorId = "tessivane";
constexpr const char* kIndicatorPath = "/org/ayatana/NotificationItem/tessivane";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kIconName = "tessivane-tray";

using ItemHook = std::function<void(const std::string&)>;

// Hooks run inside GTK's C callbacks, which no exception may cross.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Tray: %s failed: %s\n", what, e.what());
  }
}

constexpr std::string_view kIconDirPrefix = "tessivane-tray-";

// Held until the tray goes, which is when the process ends. Folders of earlier runs that ended
// without removing theirs (killed, crashed) go first.
platform::HeldEntry make_icon_dir() {
  for (const char* base : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
    if (g_mkdir_with_parents(base, 0700) != 0) continue;
    platform::remove_unheld_entries(base, kIconDirPrefix);
    if (auto dir = platform::make_held_folder(base, kIconDirPrefix)) return std::move(*dir);
  }
  return {};
}

// AppIndicator reports no click on the icon to its application: a StatusNotifierItem host shows
// the menu on a left click. What a host does send is "SecondaryActivate" (middle click on most
// hosts; "XAyatanaSecondaryActivate" on Ayatana's own) and, on hosts that keep a left click for
// the item, "Activate". Both stand for the left click here: the filter watches the item's
// incoming D-Bus calls (on GDBus's worker thread) and lets them through unchanged.
GDBusMessage* activation_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer user_data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  if (g_strcmp0(g_dbus_message_get_path(message), kIndicatorPath) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), kItemInterface) != 0)
    return message;
  std::string_view member = g_dbus_message_get_member(message);
  if (member == "Activate" || member == "SecondaryActivate" || member == "XAyatanaSecondaryActivate")
    post_to_main(*static_cast<std::function<void()>*>(user_data));
  return message;
}

struct ItemChoice {
  ItemHook hook;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto& choice = *static_cast<ItemChoice*>(data);
  guarded("menu hook", [&] { choice.hook(choice.id); });
}

void free_item_choice(gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }

}  // namespace

Status TrayMenuItem::set_text(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    text_ = std::string(text);
  }
  run_on_main([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->apply_text();
  });
  return {};
}

std::string TrayMenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TrayMenuItem::apply_text() {
  if (widget_) gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text().c_str());
}

GtkWidget* TrayMenuItem::create_widget(ItemHook on_chosen) {
  widget_ = gtk_menu_item_new_with_label(text().c_str());
  gtk_widget_set_sensitive(widget_, enabled_);
  g_signal_connect_data(widget_, "activate", G_CALLBACK(on_item_activate),
                        new ItemChoice{std::move(on_chosen), id_}, free_item_choice,
                        GConnectFlags{});
  return widget_;
}

Tray::Tray(std::function<void(bool)> on_shown) : on_shown_(std::move(on_shown)) {}

Tray::~Tray() {
  if (bus_) {
    g_dbus_connection_remove_filter(bus_, filter_id_);
    // The menu's answer to the click on Exit is only queued when that click ends the loop: without
    // this the process could end before the tray host has its reply.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  icon_hold_.remove();
}

Status Tray::build(TrayOptions options) {
  if (indicator_) return std::unexpected("the tray icon already exists");
  auto* menu = options.menu ? dynamic_cast<TrayMenu*>(options.menu.get()) : nullptr;
  if (options.menu && !menu) return std::unexpected("the menu was not made by this shell");
  options_ = std::move(options);
  build_menu(menu ? menu->entries : std::vector<MenuEntry>{});

  std::string icon_name = install_icon();
  std::function<void()> activate;
  if (options_.on_icon)
    activate = [hook = options_.on_icon] {
      guarded("icon hook", [&] {
        hook(TrayClick{MouseButton::left, ButtonState::down});
        hook(TrayClick{MouseButton::left, ButtonState::up});
      });
    };
  presence_ = std::make_shared<TrayPresence>(on_shown_);
  auto on_embedded = [weak = std::weak_ptr<TrayPresence>(presence_)](bool embedded) {
    if (auto presence = weak.lock()) presence->set_embedded(embedded);
  };
  indicator_ = new_indicator(kIndicatorId, icon_name, icon_name.empty() ? "" : icon_hold_.path().string(),
                             StatusIconOptions{.icon_name = icon_name,
                                               .tooltip = options_.tooltip,
                                               .menu = GTK_MENU(menu_),
                                               .on_activate = activate,
                                               .on_embedded = on_embedded});
  presence_->watch(indicator_);
  app_indicator_set_title(indicator_, options_.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  if (activate) watch_activation(std::move(activate));
  return {};
}

// The icon written where the tray host reads it, under the name that the indicator gives; empty
// when the tray goes without an icon.
std::string Tray::install_icon() {
  if (!options_.icon) return {};
  icon_hold_ = make_icon_dir();
  const std::filesystem::path& dir = icon_hold_.path();
  if (dir.empty() || !write_icon_png(*options_.icon, dir)) return {};
  // The fallback status icon finds the icon by name in GTK's icon theme. AppIndicator, too, looks
  // for the theme path in GTK's icon search path and reads past the end of that list when it is
  // missing; having it there already ends that search at once.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
  return kIconName;
}

void Tray::build_menu(const std::vector<MenuEntry>& entries) {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  ItemHook on_chosen = [hook = options_.on_menu](const std::string& id) {
    if (hook) hook(id);
  };
  for (const MenuEntry& entry : entries) {
    auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry);
    GtkWidget* widget = item ? static_cast<TrayMenuItem&>(**item).create_widget(on_chosen)
                             : gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
}

// Activations that a StatusNotifierItem host sends over the session bus.
void Tray::watch_activation(std::function<void()> activate) {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {  // no session bus: no tray host can reach the item either
    g_clear_error(&error);
    return;
  }
  filter_id_ = g_dbus_connection_add_filter(
      bus_, activation_filter, new std::function<void()>(std::move(activate)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::filesystem::path> write_icon_png(const Icon& icon,
                                                    const std::filesystem::path& dir) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return std::nullopt;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  auto path = dir / (std::string(kIconName) + ".png");
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  return path;
}

}  // namespace tessivane::shell::gtk

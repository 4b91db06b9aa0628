#pragma once
// The tray on Ayatana AppIndicator (a StatusNotifierItem with a D-Bus menu; GTK's status icon in
// a system tray where no StatusNotifierItem host runs, see status_icon.h). Menu items are plain
// records until the tray is built on the GTK thread.

#include "platform/run_files.h"
#include "shell/shell.h"

#include <filesystem>
#include <memory>
#include <mutex>

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace tessivane::shell::gtk {

class TrayMenuItem : public MenuItem, public std::enable_shared_from_this<TrayMenuItem> {
 public:
  TrayMenuItem(std::string id, std::string text, bool enabled)
      : id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}
  const std::string& id() const override { return id_; }
  // Safe from any thread: the widget changes on the GTK thread.
  Status set_text(std::string_view text) override;

  std::string text() const;
  bool enabled() const { return enabled_; }
  // GTK thread only.
  GtkWidget* create_widget(std::function<void(const std::string&)> on_chosen);

 private:
  void apply_text();
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  GtkWidget* widget_ = nullptr;  // GTK thread only
};

class TrayMenu : public Menu {
 public:
  explicit TrayMenu(std::vector<MenuEntry> entries) : entries(std::move(entries)) {}
  std::vector<MenuEntry> entries;
};

class TrayPresence;

class Tray {
 public:
  // `on_shown` hears, on the GTK thread, each time a tray on the desktop starts or stops
  // showing the icon (see tray_presence.h).
  explicit Tray(std::function<void(bool shown)> on_shown);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // GTK thread only; the tray then stays until the process ends.
  Status build(TrayOptions options);

 private:
  std::string install_icon();
  void build_menu(const std::vector<MenuEntry>& entries);
  void watch_activation(std::function<void()> activate);

  TrayOptions options_;
  std::function<void(bool)> on_shown_;
  // Shared with the fallback icon's hook, which the indicator keeps past the tray's end.
  std::shared_ptr<TrayPresence> presence_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  platform::HeldEntry icon_hold_;  // removed with the tray
  GDBusConnection* bus_ = nullptr;
  unsigned filter_id_ = 0;
};

// The folder and file name under which `icon` is written as a PNG for the tray host; nullopt
// when the image is unusable or cannot be written (the tray then goes without an icon).
std::optional<std::filesystem::path> write_icon_png(const Icon& icon,
                                                    const std::filesystem::path& dir);

}  // namespace tessivane::shell::gtk

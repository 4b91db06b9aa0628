#pragma once
// Whether a tray on the desktop shows the tray's icon right now. Two kinds of tray can: a
// StatusNotifierItem host, which shows the indicator once it is registered with a
// StatusNotifierWatcher that has a host; and an XEmbed system tray, which docks the fallback
// status icon. A watcher alone shows nothing, and either kind may come and go while the panel
// runs. Not every watcher says when its host goes (some only answer the property differently
// once asked), so any name leaving the bus has the watcher asked again. GTK thread only.

#include <functional>

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace tessivane::shell::gtk {

class TrayPresence {
 public:
  // `on_change` hears each change of whether a tray shows the icon, on the GTK thread.
  explicit TrayPresence(std::function<void(bool shown)> on_change);
  ~TrayPresence();
  TrayPresence(const TrayPresence&) = delete;
  TrayPresence& operator=(const TrayPresence&) = delete;

  // Follows the indicator's registration with a watcher, and the watcher's hosts.
  void watch(AppIndicator* indicator);
  // The fallback status icon was docked in a tray, or left it.
  void set_embedded(bool embedded);

  // GDBus callbacks; not for other callers.
  void on_watcher(GDBusConnection* bus, bool present);
  void on_host_registered(bool registered);
  void on_connected();
  void ask_host();
  void on_name_left();
  bool ask_host_again();

 private:
  void update();
  void forget_watcher();

  std::function<void(bool)> on_change_;
  AppIndicator* indicator_ = nullptr;
  bool host_ = false;      // the watcher has a StatusNotifierItem host
  bool embedded_ = false;  // the fallback icon sits in an XEmbed tray
  bool shown_ = false;
  unsigned name_watch_ = 0;
  unsigned host_signals_ = 0;
  unsigned name_signals_ = 0;
  unsigned second_ask_ = 0;  // the timer of the watcher's second answer to a name leaving
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace tessivane::shell::gtk

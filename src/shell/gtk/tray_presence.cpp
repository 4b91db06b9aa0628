/*
 * Decides whether some tray shows the icon right now from three inputs: the indicator's
 * "connected" property, a watcher's answer to IsStatusNotifierHostRegistered, and the XEmbed flag
 * passed to set_embedded. watch() connects to the indicator's connection-changed signal and
 * watches the watcher's bus name. When the watcher appears, on_watcher subscribes to the watcher's
 * signals and to NameOwnerChanged, then asks for the host property asynchronously. Every input
 * ends in update(), which reports only changes. Pending calls share cancellable_, which the
 * destructor cancels first, so an answer that comes after destruction is seen as cancelled and
 * leaves `data` alone.
 */
#include "shell/gtk/tray_presence.h"

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tessivane::shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr guint kSecondAskMs = 1000;

TrayPresence& presence_of(gpointer data) { return *static_cast<TrayPresence*>(data); }

void on_name_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  presence_of(data).on_watcher(bus, true);
}

void on_name_vanished(GDBusConnection* bus, const gchar*, gpointer data) { presence_of(data).on_watcher(bus, false); }

// StatusNotifierHostRegistered or StatusNotifierHostUnregistered: the answer to the property
// tells whether any host is left.
void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                    gpointer data) {
  // The subscription names no member, so every watcher signal arrives here; only the host signals
  // lead to a new question, and item registrations are ignored.
  if (g_str_has_prefix(member, "StatusNotifierHost")) presence_of(data).ask_host();
}

// NameOwnerChanged of the bus itself: a name that loses its owner may be the watcher's host.
void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  const gchar* new_owner = nullptr;
  // The arguments are (name, old owner, new owner); the "&s" formats borrow strings from the
  // variant, and the nullptr targets skip the first two. An empty new owner means the name was
  // released.
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (new_owner && !*new_owner) presence_of(data).on_name_left();
}

gboolean on_second_ask(gpointer data) {
  return presence_of(data).ask_host_again() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // Cancelled: the presence has gone, and `data` with it.
    bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // Any other failure, such as a watcher without the property, counts as no host.
    if (!gone) presence_of(data).on_host_registered(false);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A reply whose value is not a boolean also counts as no host.
  bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  presence_of(data).on_host_registered(registered);
}

void on_connection_changed(AppIndicator*, gboolean, gpointer data) { presence_of(data).on_connected(); }

}  // namespace

TrayPresence::TrayPresence(std::function<void(bool)> on_change)
    : on_change_(std::move(on_change)), cancellable_(g_cancellable_new()) {}

TrayPresence::~TrayPresence() {
  // Cancelling comes before every other step, so any call still pending finishes as cancelled
  // instead of reaching this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  forget_watcher();
  if (second_ask_) g_source_remove(second_ask_);
  // Removes every handler connected with this object as data, so the indicator cannot call into a
  // destroyed presence.
  if (indicator_) g_signal_handlers_disconnect_by_data(indicator_, this);
}

void TrayPresence::watch(AppIndicator* indicator) {
  indicator_ = indicator;
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
  // GLib calls on_name_vanished with a null connection when the session bus cannot be reached,
  // which on_watcher handles.
  name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_name_appeared,
                                 on_name_vanished, this, nullptr);
}

void TrayPresence::set_embedded(bool embedded) {
  embedded_ = embedded;
  update();
}

void TrayPresence::on_watcher(GDBusConnection* bus, bool present) {
  // A restarted watcher is announced again, so the old subscriptions are dropped first to keep
  // them from doubling; host_ stays false until the new watcher answers.
  forget_watcher();
  host_ = false;
  if (present && bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    host_signals_ =
        g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    name_signals_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, this, nullptr);
    ask_host();
  }
  update();
}

void TrayPresence::ask_host() {
  // Without a watcher there is no one to ask, and host_ keeps its value.
  if (!bus_) return;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_host_answer, this);
}

// Asked at once and again a second later: a watcher that follows its host's name itself may
// hear of the host's leaving after the panel does.
void TrayPresence::on_name_left() {
  if (!host_) return;  // a host that comes is announced by the watcher
  ask_host();
  // One timer at a time: further names leaving within that second share it.
  if (!second_ask_) second_ask_ = g_timeout_add(kSecondAskMs, on_second_ask, this);
}

bool TrayPresence::ask_host_again() {
  // GLib removes the source once this returns false; clearing the id first keeps the destructor
  // from removing a stale one.
  second_ask_ = 0;
  ask_host();
  return false;
}

void TrayPresence::on_host_registered(bool registered) {
  // An answer that arrives after the watcher has vanished, when bus_ has already been cleared,
  // cannot set host_.
  host_ = registered && bus_;
  update();
}

void TrayPresence::on_connected() { update(); }

void TrayPresence::update() {
  // Read from the indicator: it may have registered before this watch began.
  gboolean connected = FALSE;
  if (indicator_) g_object_get(indicator_, "connected", &connected, nullptr);
  // Example: the indicator is connected but the watcher reports no host, so shown is false; once
  // the fallback icon is docked in an XEmbed tray, shown is true either way.
  bool shown = (connected && host_) || embedded_;
  if (shown == shown_) return;
  shown_ = shown;
  if (on_change_) on_change_(shown);
}

void TrayPresence::forget_watcher() {
  if (!bus_) return;
  g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  g_dbus_connection_signal_unsubscribe(bus_, name_signals_);
  // Zeroing the ids and clearing bus_ lets the destructor and on_watcher both call this without a
  // second unsubscribe.
  host_signals_ = name_signals_ = 0;
  g_clear_object(&bus_);
}

}  // namespace tessivane::shell::gtk

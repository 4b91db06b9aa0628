// A StatusNotifierWatcher on the session bus, whose tray host the test switches on and off: what
// a desktop's StatusNotifierItem tray registers with, without drawing anything. Lines on stdin:
//
//   host        a host registers (StatusNotifierHostRegistered; IsStatusNotifierHostRegistered true)
//   nohost      the host goes (StatusNotifierHostUnregistered; the property false)
//   unreadable  the property can no longer be read (every Get answers an error), and the
//               watcher says StatusNotifierHostUnregistered
//
// A host may also register itself (RegisterStatusNotifierHost): when its bus connection ends,
// the watcher takes the host as gone without a signal, as some desktops' watchers do.
//
// One line per event on stdout:
//
//   ready         the watcher's name is held
//   item SENDER   an item registered, from the bus connection SENDER
//   host ON       the host is now registered (ON: 1) or gone (0), as the property tells
//
//   tessivane-sni-watcher     (ends when stdin closes)
//
// With --host it is that host instead: it registers with the watcher, says "registered" on
// stdout and stays on the bus until it is ended.

#include <gio/gio.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>)";

struct Watcher {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  bool host = false;
  bool unreadable = false;
  std::string item;
  guint host_watch = 0;  // the registered host's connection
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  g_bus_unwatch_name(watcher.host_watch);
  watcher.host_watch = 0;
  watcher.host = false;  // and no signal
  say("host 0");
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0 && !watcher.host_watch) {
    watcher.host = true;
    watcher.host_watch = g_bus_watch_name_on_connection(bus, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                        on_host_vanished, &watcher, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierHostRegistered", nullptr, nullptr);
    say("host 1");
  }
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    watcher.item = sender;
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", sender), nullptr);
    say("item " + watcher.item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                 gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  std::string name = property;
  if (watcher.unreadable) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the watcher cannot tell");
    return nullptr;
  }
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(watcher.host);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  const gchar* items[] = {watcher.item.c_str(), nullptr};
  return g_variant_new_strv(items, watcher.item.empty() ? 0 : 1);
}

void set_host(Watcher& watcher, bool host) {
  watcher.host = host;
  g_dbus_connection_emit_signal(watcher.bus, nullptr, kPath, kName,
                                host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                nullptr);
  g_dbus_connection_flush_sync(watcher.bus, nullptr, nullptr);
  say(std::string("host ") + (host ? "1" : "0"));
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& watcher = *static_cast<Watcher*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(watcher.loop);
    return G_SOURCE_REMOVE;
  }
  std::string text = g_strstrip(line);
  g_free(line);
  if (text == "host" || text == "nohost") set_host(watcher, text == "host");
  if (text == "unreadable") {
    watcher.unreadable = true;
    g_dbus_connection_emit_signal(watcher.bus, nullptr, kPath, kName, "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
    g_dbus_connection_flush_sync(watcher.bus, nullptr, nullptr);
    say("unreadable");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The host of --host: registered under a name of its own, as a desktop's tray registers.
int run_host(GDBusConnection* bus) {
  std::string name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "RegisterStatusNotifierHost",
                                        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                        nullptr, &error);
  }
  if (!reply) {
    std::fprintf(stderr, "tessivane-sni-watcher: the host could not register: %s\n", error->message);
    return 1;
  }
  g_variant_unref(reply);
  say("registered");
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

int main(int argc, char** argv) {
  Watcher watcher;
  GError* error = nullptr;
  watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!watcher.bus) {
    std::fprintf(stderr, "tessivane-sni-watcher: no session bus: %s\n", error->message);
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--host") return run_host(watcher.bus);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(watcher.bus, kPath, node->interfaces[0], &vtable, &watcher, nullptr, nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(watcher.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result), g_variant_unref(reply);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "tessivane-sni-watcher: another watcher holds %s\n", kName);
    return 1;
  }
  watcher.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, &watcher);
  say("ready");
  g_main_loop_run(watcher.loop);
  return 0;
}

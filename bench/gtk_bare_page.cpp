// The comparison point of the panel's start-up, memory and idle figures (gtk_shell_bench): a
// bare WebKitGTK window at WebKit's default settings showing the product's page from the same
// embedded store, through the shell's own scheme (same headers and policy) and the shell's own
// bridge (the injected script and the script-message handler with reply). Its native side answers
// the page's calls from a fixed table of what the panel answers on a fresh install, so the
// bridge's round trip is paid by both alike. What it lacks is the panel itself: no runtime
// threads, HTTP client, service control, updater, tray, hooks or navigation guard.
//
// A close request hides the window, as the panel's close hides it to the tray, so that the
// figures with the window hidden compare alike; the program ends on SIGTERM.

#include "config/embedded_assets.h"
#include "config/security.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/ipc.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

namespace gtk = tessivane::shell::gtk;
using tessivane::shell::Call;
using tessivane::shell::Json;

std::uint64_t next_listener = 1;

// The page's start-up and polling calls, answered as the panel answers them with the service
// stopped and the first-run setup done.
void answer(Call call) {
  const std::string& cmd = call.name;
  if (cmd == "get_service_status")
    call.responder.answer(Json{{"running", false}, {"pid", nullptr}, {"uptime_secs", nullptr},
                               {"version", nullptr}, {"sessions_today", nullptr},
                               {"commits_reviewed", nullptr}, {"hooks_triggered", nullptr}});
  else if (cmd == "read_env_file")
    call.responder.answer(Json{{"SETUP_COMPLETE", "1"}});
  else if (cmd == "read_log_file")
    call.responder.answer(Json::array());
  else if (cmd == "get_auto_start")
    call.responder.answer(false);
  else if (cmd == "plugin:app|version")
    call.responder.answer("2.3.195");
  else if (cmd == "plugin:event|listen")
    call.responder.answer(next_listener++);
  else if (cmd == "plugin:event|unlisten")
    call.responder.answer(nullptr);
  else
    call.responder.answer(std::unexpected("Command " + cmd + " not found"));
}

gboolean hide_instead_of_closing(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  gtk::mark_main_thread();
  static const tessivane::shell::AssetTable assets = tessivane::config::embedded_assets();
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  gtk::register_app_scheme(context, &assets, tessivane::config::content_security_policy());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string pattern = std::string(gtk::kAppOriginText) + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      gtk::bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
  static gtk::IpcEndpoint endpoint;
  endpoint.window_label = "main";
  endpoint.page_uri = [view] {
    const char* uri = webkit_web_view_get_uri(view);
    return std::string(uri ? uri : "");
  };
  endpoint.invoke = answer;
  gtk::connect_ipc(content, &endpoint);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tessivane");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 620);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_closing), nullptr);
  webkit_web_view_load_uri(view, (std::string(gtk::kAppOriginText) + "/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

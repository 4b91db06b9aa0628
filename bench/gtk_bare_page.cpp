// The comparison point of the GTK shell's start-up and memory figures: a bare WebKitGTK window
// showing the product's page from the same embedded store, with the same headers and policy, but
// no shell at all (no IPC, hooks, tray or navigation guard). An in-page stand-in bridge answers
// the page's first calls from a fixed table, so the page renders as it does in the panel.

#include "config/embedded_assets.h"
#include "config/security.h"
#include "shell/assets.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr const char* kOrigin = "tessivane://localhost";

constexpr const char* kCannedBridge = R"JS((() => {
  const answers = {
    get_service_status: { running: false, pid: null, uptime_secs: null, version: null,
                          sessions_today: null, commits_reviewed: null, hooks_triggered: null },
    read_env_file: { SETUP_COMPLETE: '1' },
    get_auto_start: false,
    'plugin:app|version': '2.3.195',
    'plugin:event|listen': 1,
    'plugin:event|unlisten': null,
  };
  let next = 1;
  window.__TESSIVANE__ = {
    invoke: (cmd) => (cmd in answers ? Promise.resolve(answers[cmd])
                                     : Promise.reject('Command ' + cmd + ' not found')),
    registerCallback: () => next++,
    unregisterCallback: () => {},
    deliver: () => {},
  };
})();)JS";

struct Store {
  tessivane::shell::AssetTable assets = tessivane::config::embedded_assets();
  std::string csp = tessivane::config::content_security_policy();
};

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto& store = *static_cast<Store*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto served = tessivane::shell::serve_asset(store.assets, uri.substr(std::string(kOrigin).size()),
                                              {store.csp, kOrigin});
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, served.body.size());
  webkit_uri_scheme_response_set_status(response, served.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "tessivane", answer, new Store, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tessivane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessivane");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kCannedBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tessivane");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 620);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tessivane://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

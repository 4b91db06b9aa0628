/*
 * Builds one shell window. The constructor makes a content manager that injects the bridge at
 * document start into top frames of application-origin pages and connects IPC to endpoint_, then a
 * WebKit view with hardware acceleration off inside a GTK toplevel, then loads the first address.
 * GTK signals come back through static callbacks that carry `this`: delete-event asks
 * hooks.close_requested, destroy clears the pointers and reports unless the close was quiet,
 * decide-policy limits navigation to may_navigate_to, and window-state clears the tray flag.
 * hidden_ and minimised_for_tray_ together let a window hidden to the tray come back minimised and
 * be hidden again until the user opens it.
 */
#include "shell/gtk/window.h"

#include "shell/gtk/bridge.h"
#include "shell/gtk/option_menu.h"
#include "shell/gtk/scheme.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>

namespace tessivane::shell::gtk {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  // Without a close_requested hook the close is allowed; returning FALSE lets GTK go on and
  // destroy the window.
  bool allow = !window.hooks().close_requested || window.hooks().close_requested(window.label());
  return allow ? FALSE : TRUE;  // TRUE keeps the window
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  // Pointers are cleared before the hook runs, so a hook that calls show() or navigate() finds
  // them null and does nothing.
  window.mark_destroyed();
  // quiet_ is set by close_quietly, so windows destroyed while the shell ends are not reported.
  if (!window.quiet() && window.hooks().destroyed) window.hooks().destroyed(window.label());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // the page opens outside addresses through the shell
    return TRUE;
  }
  // Other decisions, such as responses, return FALSE and so get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A null URI is checked as an empty string.
  if (window.may_navigate_to(uri ? uri : "")) return FALSE;
  std::fprintf(stderr, "[shell] navigation refused: %s\n", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Where no window manager runs, nothing keeps a window minimised: the map of its own show clears
// the state at once, and no user has opened it.
bool window_manager_runs(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_widget_get_screen(widget);
  // Under X11, GDK gives the name "unknown" when no window manager has been detected; on other
  // backends a window manager is assumed.
  if (GDK_IS_X11_SCREEN(screen)) return g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "unknown") != 0;
#endif
  (void)widget;
  return true;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  // Example: changed_mask has ICONIFIED and new_window_state lacks it, so the window was
  // unminimised; an event that only maximises has no ICONIFIED in changed_mask and does not count.
  bool unminimised =
      (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  // Without a window manager the map after show_minimised_if_hidden would clear the flag here, and
  // the window could then never be hidden again.
  if (unminimised && window_manager_runs(widget)) static_cast<Window*>(data)->on_unminimised();
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "[shell] the page's web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
}

}  // namespace

std::string initial_url(const config::WindowSettings& settings) {
  // Example: "/settings" and "settings" both become the origin text plus "/settings"; dropping the
  // leading slash leaves exactly one slash between the two.
  if (settings.url.find("://") != std::string::npos) return settings.url;
  std::string_view page = settings.url;
  if (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kAppOriginText) + "/" + std::string(page);
}

Window::Window(WebKitWebContext* context, const config::WindowSettings& settings,
               const std::optional<Icon>& icon, WindowHooks hooks)
    : label_(settings.label), hooks_(std::move(hooks)) {
  endpoint_.window_label = label_;
  // Read when called, so after the view has gone it gives an empty string.
  endpoint_.page_uri = [this] {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return std::string(uri ? uri : "");
  };
  endpoint_.invoke = hooks_.invoke;
  // Made before the view, because the view takes its content manager when it is created.
  content_manager_ = make_content_manager();

  // Drawn without the GPU compositor: the page has no animation that needs it (a turning
  // spinner, a pulsing glow, scrolled lists), and without it the process tree settles about a
  // quarter smaller and shows its first page sooner. Set before the view exists, so the web
  // process never starts in the other mode.
  WebKitSettings* web_settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_manager_, "settings",
                                       web_settings, nullptr));
  g_object_unref(web_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  use_own_option_menu(view_);
  input_order_ = std::make_unique<InputOrder>(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_geometry(settings);
  apply_icon(icon);
  // The view becomes the window's child and is destroyed with it, which is why close_quietly and
  // mark_destroyed clear both pointers.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

  // navigate() records the first address in shell_navigation_, so may_navigate_to accepts it even
  // when it is outside the application origin.
  navigate(initial_url(settings));
  gtk_widget_show(GTK_WIDGET(view_));
  // The view is already shown, so showing the window later with show() maps both together.
  if (settings.visible) gtk_widget_show(window_);
}

Window::~Window() {
  close_quietly();
  // Handlers that carry &endpoint_ are removed before the reference is dropped, so no signal can
  // reach endpoint_ once the Window is gone.
  g_signal_handlers_disconnect_by_data(content_manager_, &endpoint_);
  g_object_unref(content_manager_);
}

WebKitUserContentManager* Window::make_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string pattern = std::string(kAppOriginText) + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  connect_ipc(manager, &endpoint_);
  return manager;
}

void Window::apply_geometry(const config::WindowSettings& settings) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  GdkGeometry hints{};
  int mask = 0;
  // A missing side of the minimum is 0; a missing side of the maximum is G_MAXSHORT. Example:
  // maxWidth 800 alone gives 800 by G_MAXSHORT.
  if (settings.minWidth || settings.minHeight) {
    hints.min_width = static_cast<int>(settings.minWidth.value_or(0));
    hints.min_height = static_cast<int>(settings.minHeight.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (settings.maxWidth || settings.maxHeight) {
    hints.max_width = static_cast<int>(settings.maxWidth.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(settings.maxHeight.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  // Centring takes precedence over x and y, and a position is applied only when both coordinates
  // are given.
  if (settings.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  else if (settings.x && settings.y)
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  if (settings.maximized) gtk_window_maximize(window);
}

void Window::apply_icon(const std::optional<Icon>& icon) {
  // The pixels must be RGBA, four bytes each: a 16 by 16 icon needs exactly 1024 bytes, or the
  // window keeps its default icon.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != std::size_t{icon->width} * icon->height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon->width),
                                                static_cast<int>(icon->height),
                                                static_cast<int>(icon->width * 4));
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

bool Window::may_navigate_to(std::string_view uri) const {
  // shell_navigation_ holds only the address of the most recent navigate() call.
  return is_app_uri(uri) || uri == shell_navigation_ || uri == "about:blank";
}

void Window::hide() {
  if (!window_) return;
  gtk_widget_hide(window_);
  hidden_ = true;
}
void Window::show() {
  if (!window_) return;
  gtk_widget_show(window_);
  hidden_ = false;
  minimised_for_tray_ = false;
}
void Window::show_minimised_if_hidden() {
  // Only a window that hide() hid is shown; a window already visible is left untouched.
  if (!window_ || !hidden_) return;
  // show() clears minimised_for_tray_, so the flag is set only after it.
  gtk_window_iconify(GTK_WINDOW(window_));  // mapped as an icon where a window manager runs
  show();
  minimised_for_tray_ = true;
}
void Window::hide_if_minimised_for_tray() {
  // The flag is cleared in both cases, so a second call does nothing.
  if (minimised_for_tray_) hide();
  minimised_for_tray_ = false;
}
void Window::on_unminimised() { minimised_for_tray_ = false; }
void Window::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
void Window::unminimize() {
  // Unminimising or focusing through the shell counts as the user opening the window, so it is not
  // hidden again.
  minimised_for_tray_ = false;
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void Window::focus() {
  minimised_for_tray_ = false;
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}
void Window::navigate(const std::string& url) {
  if (!view_) return;
  // Recorded before the load starts, so the decide-policy check for this load already accepts it.
  shell_navigation_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}
void Window::run_script(const std::string& script) {
  if (!view_) return;
  // The script's result is not collected: no callback is given.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}
void Window::close_quietly() {
  // Set before the destroy, because the destroy handler runs on_destroy, which reads quiet_;
  // calling this again after the window has gone does nothing more.
  quiet_ = true;
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

}  // namespace tessivane::shell::gtk

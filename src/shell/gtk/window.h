#pragma once
// One shell window: a GTK window holding a WebKit view that shows a page of the application
// origin, with the bridge injected and the page's calls connected. GTK thread only.

#include "config/window_settings.h"
#include "shell/gtk/input_order.h"
#include "shell/gtk/ipc.h"
#include "shell/shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tessivane::shell::gtk {

struct WindowHooks {
  std::function<void(Call)> invoke;
  std::function<bool(const std::string& label)> close_requested;  // true: let it close
  std::function<void(const std::string& label)> destroyed;
};

class Window {
 public:
  Window(WebKitWebContext* context, const config::WindowSettings& settings,
         const std::optional<Icon>& icon, WindowHooks hooks);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void hide();
  void show();
  // Shows a window that hide() hid, minimised: nothing else could bring it back.
  void show_minimised_if_hidden();
  // Hides again a window that show_minimised_if_hidden() showed, unless the user has opened it
  // since (shown, unminimised or focused it through the shell, or unminimised it on the desktop).
  void hide_if_minimised_for_tray();
  // The desktop unminimised the window.
  void on_unminimised();
  void minimize();
  void unminimize();
  void focus();
  void navigate(const std::string& url);
  void run_script(const std::string& script);
  // Destroys the window without reporting it (the shell is ending).
  void close_quietly();

  // Navigations the view may follow: pages of the application origin and addresses the shell
  // itself was asked to show. Anything else stays out, so no foreign page ever gets the bridge.
  bool may_navigate_to(std::string_view uri) const;

  const std::string& label() const { return label_; }
  WindowHooks& hooks() { return hooks_; }
  void mark_destroyed() { window_ = nullptr, view_ = nullptr; }
  bool quiet() const { return quiet_; }

 private:
  void apply_geometry(const config::WindowSettings& settings);
  void apply_icon(const std::optional<Icon>& icon);
  WebKitUserContentManager* make_content_manager();

  std::string label_;
  WindowHooks hooks_;
  IpcEndpoint endpoint_;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<InputOrder> input_order_;
  std::string shell_navigation_;
  bool quiet_ = false;
  bool hidden_ = false;              // by hide(), until the next show()
  bool minimised_for_tray_ = false;  // by show_minimised_if_hidden(), until the user opens it
};

// The address a window shows at first: a page name is taken relative to the application origin.
std::string initial_url(const config::WindowSettings& settings);

}  // namespace tessivane::shell::gtk

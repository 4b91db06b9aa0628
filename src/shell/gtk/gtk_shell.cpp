#include "shell/gtk/gtk_shell.h"

#include "shell/gtk/bridge.h"
#include "shell/gtk/ipc.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/message_box.h"
#include "shell/gtk/restart.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/tray_wait.h"
#include "shell/gtk/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>

namespace tessivane::shell {

struct GtkShell::Impl {
  explicit Impl(GtkShell& shell, config::WindowSettings settings)
      : shell(shell), settings(std::move(settings)), loop(g_main_loop_new(nullptr, FALSE)) {}
  ~Impl() { g_main_loop_unref(loop); }

  GtkShell& shell;
  config::WindowSettings settings;
  GMainLoop* loop;
  std::atomic<bool> ending{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart_requested{false};
  std::string setup_failure;  // GTK thread only

  WebKitWebContext* context = nullptr;
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;                       // any thread, under the mutex
  std::map<std::string, std::unique_ptr<gtk::Window>, std::less<>> windows;  // GTK thread only
  std::atomic<bool> tray_shown{false};
  std::unique_ptr<gtk::Tray> tray =  // GTK thread only
      std::make_unique<gtk::Tray>([this](bool shown) { on_tray_shown(shown); });
  gtk::TrayWait tray_wait{[this] { on_tray_wait_over(); }};  // GTK thread only

  // The first end asked for decides the code and whether the process starts again.
  void end_loop(int code, bool restart) {
    bool expected = false;
    if (ending.compare_exchange_strong(expected, true)) {
      exit_code = code;
      restart_requested = restart;
    }
    g_main_loop_quit(loop);  // thread-safe; a quit before the loop runs is kept by `ending`
  }

  gtk::Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Status on_window(std::string_view label, std::function<void(gtk::Window&)> action) {
    {
      std::lock_guard lock(labels_mutex);
      if (!labels.contains(label)) return std::unexpected("window not found: " + std::string(label));
    }
    gtk::run_on_main([this, label = std::string(label), action = std::move(action)] {
      if (auto* window = find(label)) action(*window);
    });
    return {};
  }

  void on_tray_shown(bool shown);
  void on_tray_wait_over();
  void hide(gtk::Window& window);
  void create_window();
  void forget_window(const std::string& label);
  void run_setup();
  void tear_down();
};

// A window hidden to the tray comes back only through the icon. Where no tray shows it for the
// wait, the hidden window is shown again minimised, so that it stays in the task list; the wait
// runs from the hide, or from the tray's going, never from before a hide (the start at login
// hides the window only once the service has started). A window shown so goes back to the tray
// when one shows the icon, unless the user has opened it in between.
void GtkShell::Impl::on_tray_shown(bool shown) {
  tray_shown = shown;
  if (!shown) {
    tray_wait.start();
    return;
  }
  tray_wait.cancel();
  for (auto& [label, window] : windows) window->hide_if_minimised_for_tray();
}

void GtkShell::Impl::on_tray_wait_over() {
  if (tray_shown) return;
  for (auto& [label, window] : windows) window->show_minimised_if_hidden();
}

void GtkShell::Impl::hide(gtk::Window& window) {
  window.hide();
  if (!tray_shown) tray_wait.start();
}

void GtkShell::Impl::create_window() {
  gtk::WindowHooks hooks{
      .invoke = [this](Call call) { shell.invoke(std::move(call)); },
      .close_requested =
          [this](const std::string& label) {
            if (!shell.hooks().window_event) return true;
            try {
              return shell.hooks().window_event(label, WindowEvent::close_requested) ==
                     CloseDecision::allow;
            } catch (const std::exception& e) {
              std::fprintf(stderr, "[shell] window hook failed: %s\n", e.what());
              return false;
            }
          },
      .destroyed = [this](const std::string& label) { forget_window(label); },
  };
  auto window = std::make_unique<gtk::Window>(context, settings, shell.default_window_icon(),
                                              std::move(hooks));
  {
    std::lock_guard lock(labels_mutex);
    labels.insert(settings.label);
  }
  windows[settings.label] = std::move(window);
}

// The shell's default when the last window has gone: the loop ends with code 0. The panel only
// lets its window close while it is quitting, so this is the end of an exit road.
void GtkShell::Impl::forget_window(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  // The window object is being destroyed from inside its own signal: release it afterwards.
  if (auto it = windows.find(label); it != windows.end()) {
    gtk::post_to_main([gone = std::shared_ptr<gtk::Window>(std::move(it->second))] {});
    windows.erase(it);
  }
  if (windows.empty()) end_loop(0, false);
}

void GtkShell::Impl::run_setup() {
  if (!shell.hooks().setup) return;
  Status status;
  try {
    status = shell.hooks().setup();
  } catch (const std::exception& e) {
    status = std::unexpected(std::string(e.what()));
  }
  if (!status) {
    setup_failure = "setup failed: " + status.error();
    end_loop(1, false);
  }
}

void GtkShell::Impl::tear_down() {
  tray_wait.cancel();
  for (auto& [label, window] : windows) window->close_quietly();
  windows.clear();
  {
    std::lock_guard lock(labels_mutex);
    labels.clear();
  }
  if (context) g_object_unref(context);  // its network process goes with it
  context = nullptr;
  // Lets WebKit finish what the destroyed views queued; bounded, as timers may keep coming.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

GtkShell::GtkShell(ShellConfig config, config::WindowSettings window)
    : ShellCore(std::move(config)), impl_(std::make_unique<Impl>(*this, std::move(window))) {}

GtkShell::~GtkShell() = default;

namespace {

// The display GDK tried, named as the environment gives it.
std::string display_failure() {
  std::string names;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (!names.empty()) names += " or ";
    names += value;
  }
  if (names.empty()) return "no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot open display " + names;
}

}  // namespace

std::expected<int, std::string> GtkShell::run() {
  gtk::mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_failure());
  impl_->context = webkit_web_context_new_ephemeral();
  gtk::register_app_scheme(impl_->context, config().assets, config().csp);
  impl_->create_window();
  gtk::post_to_main([this] { impl_->run_setup(); });
  if (!impl_->ending) g_main_loop_run(impl_->loop);
  impl_->tear_down();
  // The tray goes with the loop: its icon folder is removed here, since the process may well end
  // without running destructors.
  impl_->tray.reset();
  if (impl_->restart_requested) return std::unexpected("restart failed: " + gtk::restart_process());
  if (!impl_->setup_failure.empty()) return std::unexpected(impl_->setup_failure);
  return impl_->exit_code;
}

bool GtkShell::has_window(std::string_view label) const {
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels.contains(label);
}

Status GtkShell::hide_window(std::string_view label) {
  return impl_->on_window(label, [this](gtk::Window& w) { impl_->hide(w); });
}
Status GtkShell::show_window(std::string_view label) {
  return impl_->on_window(label, [](gtk::Window& w) { w.show(); });
}
Status GtkShell::minimize_window(std::string_view label) {
  return impl_->on_window(label, [](gtk::Window& w) { w.minimize(); });
}
Status GtkShell::unminimize_window(std::string_view label) {
  return impl_->on_window(label, [](gtk::Window& w) { w.unminimize(); });
}
Status GtkShell::focus_window(std::string_view label) {
  return impl_->on_window(label, [](gtk::Window& w) { w.focus(); });
}
Status GtkShell::navigate_window(std::string_view label, std::string_view url) {
  return impl_->on_window(label, [url = std::string(url)](gtk::Window& w) { w.navigate(url); });
}

std::string GtkShell::app_origin() const { return gtk::kAppOriginText; }

void GtkShell::exit(int code) { impl_->end_loop(code, false); }
void GtkShell::restart() { impl_->end_loop(0, true); }

void GtkShell::show_message_box(MessageBoxSpec spec, std::function<void(bool)> on_closed) {
  gtk::run_on_main([spec = std::move(spec), on_closed = std::move(on_closed)]() mutable {
    gtk::open_message_box(spec, std::move(on_closed));
  });
}

Status GtkShell::open_with_system(std::string_view target) {
  std::string uri(target);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string cause = error ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected("Failed to open " + uri + ": " + cause);
}

std::expected<std::shared_ptr<MenuItem>, std::string> GtkShell::make_menu_item(
    std::string_view id, std::string_view text, bool enabled) {
  return std::make_shared<gtk::TrayMenuItem>(std::string(id), std::string(text), enabled);
}

std::expected<Separator, std::string> GtkShell::make_separator() { return Separator{}; }

std::expected<std::shared_ptr<Menu>, std::string> GtkShell::make_menu(
    std::vector<MenuEntry> entries) {
  for (const MenuEntry& entry : entries) {
    auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry);
    if (item && !std::dynamic_pointer_cast<gtk::TrayMenuItem>(*item))
      return std::unexpected("the menu item was not made by this shell");
  }
  return std::make_shared<gtk::TrayMenu>(std::move(entries));
}

Status GtkShell::build_tray(TrayOptions options) {
  if (!impl_->tray) return std::unexpected("the shell has ended");
  auto build = [this](TrayOptions options) { return impl_->tray->build(std::move(options)); };
  if (gtk::on_main_thread()) return build(std::move(options));
  gtk::post_to_main([this, build, options = std::move(options)]() mutable {
    if (!impl_->tray) return;
    if (auto built = build(std::move(options)); !built)
      std::fprintf(stderr, "Tray: %s\n", built.error().c_str());
  });
  return {};
}

bool GtkShell::tray_icon_shown() const { return impl_->tray_shown; }

void GtkShell::deliver(std::string_view label, std::uint64_t handle, const Json& data) {
  gtk::run_on_main([this, label = std::string(label), script = gtk::delivery_script(handle, data)] {
    if (auto* window = impl_->find(label)) window->run_script(script);
  });
}

}  // namespace tessivane::shell

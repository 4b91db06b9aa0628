#include "app/window_events.h"

#include "pairing/cleanup.h"
#include "pairing/state.h"
#include "service/control.h"

namespace tessivane::app {

shell::CloseDecision handle_window_event(App& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested) return shell::CloseDecision::allow;
  if (!quit_requested.load()) {
    // A hidden window comes back only through the tray icon. Where no tray shows it (a desktop
    // without a tray host, or before the host has taken the icon) the close minimises instead,
    // so the window stays in the task list; the next close after a tray appears hides it.
    if (app.shell.tray_icon_shown())
      (void)app.shell.hide_window(label);
    else
      (void)app.shell.minimize_window(label);
    return shell::CloseDecision::refuse;
  }
  // Quitting: the main thread waits for the clean-up and the stop on purpose.
  bool was_complete = pairing::shutdown_cleanup_blocking(
      pairing::Deps{&app.runtime, &app.shell, &app.settings}, app.shell.state<pairing::PairingState>());
  if (!was_complete) (void)service::stop(app.settings);
  return shell::CloseDecision::allow;
}

}  // namespace tessivane::app

#include "app/window_events.h"

#include "service/control.h"

namespace tessivane::app {

shell::CloseDecision handle_window_event(App& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested) return shell::CloseDecision::allow;
  if (!quit_requested.load()) {
    (void)app.shell.hide_window(label);
    return shell::CloseDecision::refuse;
  }
  // Quitting: the main thread waits for the clean-up and the stop on purpose.
  // WIRE: pairing::shutdown_cleanup, and skip the stop when it answers true.
  (void)service::stop(app.settings);
  return shell::CloseDecision::allow;
}

}  // namespace tessivane::app

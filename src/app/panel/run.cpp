#include "app/panel/run.h"

#include "app/commands.h"
#include "app/panel/product_settings.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "config/embedded_assets.h"
#include "pairing/state.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/updater/plugin.h"

#include <cstdio>
#include <cstdlib>

namespace tessivane::app {

int run(int argc, char** argv) {
  const Settings settings = product_settings(argc, argv);
  auto context = build_context_on_startup_thread(config::embedded_assets());
  runtime::Runtime rt;
  shell::GtkShell shell(shell_config(context), context.config.main_window());
  App application{shell, rt, settings};
  // Registered before any command or hook can run, so their look-ups always succeed.
  shell.manage(pairing::PairingState::create());
  shell.set_hooks(shell::Hooks{
      .command_handler = [&](shell::Call& call) { return dispatch_command(application, call); },
      .window_event = [&](std::string_view label,
                          shell::WindowEvent event) { return handle_window_event(application, label, event); },
      .setup = [&] { return setup_app(application); },
  });
  auto ran = shell.run();
  // The fatal line carries the shell's own cause, so one line says what went wrong.
  if (!ran) std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
  int code = ran ? *ran : 1;
  // No destructor runs below: a download in flight stops and no uninstalled package stays.
  updater::end_downloads(shell);
  // Workers may still hold tasks that refer to the shell; end the process without unwinding.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tessivane::app

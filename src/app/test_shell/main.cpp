// The test shell: the real command layer and backend on the headless shell, reachable over a
// loopback HTTP server. Integration and end-to-end tests drive the panel through it.

#include "app/app.h"
#include "app/commands.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/test_shell/address_file.h"
#include "app/test_shell/http_bridge.h"
#include "app/test_shell/options.h"
#include "app/test_shell/request_guard.h"
#include "app/test_shell/test_server.h"
#include "app/window_events.h"
#include "config/embedded_assets.h"
#include "pairing/state.h"
#include "platform/folder.h"
#include "shell/headless/headless_shell.h"
#include "shell/updater/plugin.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tessivane;

namespace {

// Lets the answer that asked for the exit leave the server, then ends the process.
void exit_soon(int code) {
  std::fprintf(stderr, "[test-shell] exit requested with code %d\n", code);
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fflush(stdout);
    std::fflush(stderr);
    app::remove_address_file();
    _exit(code);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  auto options = app::parse_test_shell_options(std::vector<std::string>(argv, argv + argc));
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), app::kTestShellUsage);
    return 2;
  }
  // Read once, at the start: where the page's address file goes.
  const auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  const app::AddressFolder address_folder =
      app::address_folder(variable("XDG_RUNTIME_DIR"), variable("TMPDIR"), platform::effective_user());
  const std::string secret = app::make_secret();
  if (secret.empty()) {
    std::fprintf(stderr, "cannot make the page's secret: the random generator failed\n");
    return 1;
  }
  auto context = app::build_context_on_startup_thread(config::embedded_assets());
  // The overrides go into the configuration itself, so the service reads one source as in the panel.
  if (options->update_endpoint) context.config.plugins.updater.endpoints = {*options->update_endpoint};
  if (options->update_pubkey) context.config.plugins.updater.pubkey = *options->update_pubkey;
  auto hub = std::make_shared<app::EventHub>();
  runtime::Runtime rt;
  const shell::HeadlessShell* ending = nullptr;  // the shell below, once it exists
  shell::HeadlessShell shell(
      app::shell_config(context), [hub](const nlohmann::ordered_json& m) { hub->publish(m); },
      [hub, &ending](int code) {
        if (code < 0) return hub->publish({{"restart", true}});
        // The process ends without unwinding, as the panel does: the downloads end first.
        if (ending) updater::end_downloads(*ending);
        exit_soon(code);
      });
  ending = &shell;
  if (options->message_box_answer) shell.script_message_box_answers({}, *options->message_box_answer);

  app::App application{shell, rt, options->settings};
  shell.manage(pairing::PairingState::create());
  shell.set_hooks(shell::Hooks{
      .command_handler = [&](shell::Call& call) { return app::dispatch_command(application, call); },
      .window_event = [&](std::string_view label,
                          shell::WindowEvent e) { return app::handle_window_event(application, label, e); },
      .setup = [&] { return app::setup_app(application); },
  });

  app::TestServer server(
      rt.context(), options->port, secret,
      app::TestServerHandlers{
          .invoke = [&](shell::Call call) { shell.invoke(std::move(call)); },
          .close_window = [&](const std::string& label) { return shell.request_close(label); },
          .choose_tray_item = [&](const std::string& id) { shell.choose_tray_item(id); },
          .serve_asset =
              [&](std::string_view target) {
                auto served = shell::serve_asset(*context.assets, target, {shell.config().csp, shell.app_origin()});
                if (options->http_bridge) app::add_http_bridge(served);
                return served;
              },
      },
      hub);
  shell.set_app_origin("http://127.0.0.1:" + std::to_string(server.port()));
  shell.create_window("main", shell.app_origin() + "/");
  if (auto setup = shell.hooks().setup(); !setup) {
    std::fprintf(stderr, "setup failed: %s\n", setup.error().c_str());
    return 1;
  }
  server.start();
  // The first line is for programs that start the shell; the page's address stands alone below
  // it, for a person to open as it is: its token is what lets the page in. The third names a file
  // that opens the same address, for a browser started with it as its argument, where the
  // address would show the token to every local user in the browser's command line.
  const std::string page_address = shell.app_origin() + "/?token=" + secret;
  std::printf("listening on %s\n%s\n", shell.app_origin().c_str(), page_address.c_str());
  // Held until the process ends, so that no later shell takes it for a leftover.
  auto file = app::write_address_file(address_folder, page_address);
  if (file) {
    if (!app::remove_address_file_on_exit_signals(file->path()))
      std::fprintf(stderr, "[test-shell] the page's file stays if a signal ends the shell: its path is too long\n");
    std::printf("or open this file: %s\n", file->path().c_str());
  } else {
    std::printf("no file to open the page with: %s\n", file.error().c_str());
  }
  std::fflush(stdout);
  for (;;) pause();
}

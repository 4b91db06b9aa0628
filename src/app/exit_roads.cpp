// exit_app and run_uninstaller: the two exit roads that the page can take.

#include "app/command_bodies.h"
#include "pairing/cleanup.h"
#include "pairing/state.h"
#include "platform/exe_path.h"
#include "platform/process.h"
#include "service/control.h"

#include <system_error>

namespace tessivane::app {

pairing::Deps pairing_deps(App& app);
pairing::SharedPairingState pairing_state(App& app);

namespace {

constexpr const char* kUninstaller = "uninstall";

// The clean-up, the flag and (unless the pairing was complete) the stop, in that order.
runtime::Task<void> leave(App& app) {
  bool was_complete = co_await pairing::shutdown_cleanup(pairing_deps(app), pairing_state(app));
  quit_requested.exchange(true);
  if (!was_complete) {
    const auto& settings = app.settings;
    (void)co_await app.runtime.blocking([&settings] { return service::stop(settings); });
  }
}

// The uninstaller beside the executable, or the text that says why there is none.
std::expected<std::filesystem::path, std::string> find_uninstaller(const Settings& settings) {
  auto exe = settings.running_exe();
  if (!exe) return std::unexpected(exe.error());  // the system's text alone
  auto dir = exe->parent_path();
  if (dir.empty()) return std::unexpected(std::string("Cannot determine install dir"));
  auto path = dir / kUninstaller;
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return std::unexpected(std::string("Uninstaller not found"));
  return path;
}

}  // namespace

Task exit_app(App& app, Json) {
  co_await leave(app);
  app.shell.exit(0);
  co_return Json();
}

// The path goes to pkexec as one argument, with no shell in between, so no character of it can
// change what runs.
Task run_uninstaller(App& app, Json) {
  auto path = find_uninstaller(app.settings);
  if (!path) co_return std::unexpected(path.error());
  platform::LaunchSpec spec{.program = app.settings.elevate_program,
                            .args = {path->string()},
                            .working_dir = path->parent_path(),
                            .removed_env = {},
                            .stderr_fd = -1};
  auto started = platform::start_detached(spec);
  if (!started) co_return std::unexpected("Failed to launch uninstaller: " + started.error());
  platform::release_child(*started);
  co_await leave(app);
  co_await runtime::sleep(std::chrono::seconds(1));
  app.shell.exit(0);
  co_return Json();
}

}  // namespace tessivane::app

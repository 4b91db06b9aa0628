#include "app/tray_actions.h"

#include "service/control.h"
#include "shell/updater/plugin.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

namespace tessivane::app {
namespace {

constexpr const char* kToggleFailedPrefix = "Tray: service toggle failed: ";
constexpr const char* kUpdaterMissingPrefix = "Updater not available: ";
constexpr const char* kCheckFailedPrefix = "Update check failed: ";
constexpr const char* kInstallFailedPrefix = "Update install failed: ";

// One write per line, so that lines of tasks running side by side never interleave.
void write_error_line(const char* prefix, const std::string& text) {
  std::string line = prefix + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

shell::MessageBoxSpec no_update_box() {
  return {"No Updates", "You are running the latest version of Tessivane.", false};
}
shell::MessageBoxSpec update_available_box(const std::string& version) {
  return {"Update Available",
          "A new version of Tessivane is available: v" + version +
              "\n\nWould you like to download and install it now?",
          true};
}
shell::MessageBoxSpec check_failed_box(const std::string& error) {
  return {"Update Check Failed", "Could not check for updates: " + error, false};
}
shell::MessageBoxSpec install_failed_box(const std::string& error) {
  return {"Update Failed", "Failed to install update: " + error, false};
}

// Shows the box and waits for it to close without holding any thread: the shell answers
// through the callback, which wakes this task.
runtime::Task<bool> ask(shell::Shell& shell, shell::MessageBoxSpec spec) {
  runtime::Signal closed;
  auto answer = std::make_shared<std::atomic<bool>>(false);
  shell.show_message_box(std::move(spec), [closed, answer](bool yes) mutable {
    answer->store(yes);
    closed.set();
  });
  co_await closed.wait();
  co_return answer->load();
}

// A refused network job was never started, so it is no join failure: its text stands alone.
template <class T>
std::expected<T, std::string> joined(runtime::Outcome<std::expected<T, std::string>> outcome) {
  if (!outcome && outcome.error() == runtime::kNetworkBusy) return std::unexpected(outcome.error());
  if (!outcome) return std::unexpected("task join failed: " + outcome.error());
  return std::move(*outcome);
}

// Every job below is a named lambda moved into blocking() or network(): g++ 12 destroys the
// captures of a lambda temporary inside a co_await operand twice.
runtime::Task<void> stop_service(runtime::Runtime& rt, const Settings* settings) {
  auto job = [settings] { (void)service::stop(*settings); };
  co_await rt.blocking(std::move(job));
}

runtime::Task<void> start_service(runtime::Runtime& rt, const Settings* settings) {
  auto job = [settings] { (void)service::start(*settings); };
  co_await rt.blocking(std::move(job));
}

}  // namespace

runtime::Task<void> tray_toggle_service(App app, std::shared_ptr<shell::MenuItem> start_stop) {
  const Settings* settings = &app.settings;
  auto read_status = [settings] {
    auto status = service::status(*settings);
    return status && status->running;
  };
  auto read = co_await app.runtime.blocking(std::move(read_status));
  const bool was_running = read ? *read : false;
  auto toggle = [settings, was_running]() -> std::expected<void, std::string> {
    if (was_running) return service::stop(*settings);
    auto started = service::start(*settings);
    if (!started) return std::unexpected(started.error());
    return {};
  };
  auto outcome = co_await app.runtime.blocking(std::move(toggle));
  auto toggled = joined(std::move(outcome));
  // After a failure the item keeps its text: the service's state did not change as asked.
  if (!toggled) write_error_line(kToggleFailedPrefix, toggled.error());
  else (void)start_stop->set_text(was_running ? kStartServiceText : kStopServiceText);
  (void)app.shell.emit_all(kServiceStateChanged, shell::Json());
}

runtime::Task<void> tray_exit(App app) {
  quit_requested.exchange(true);
  co_await stop_service(app.runtime, &app.settings);
  app.shell.exit(0);
}

runtime::Task<void> tray_check_for_updates(App app) {
  auto updates = updater::update_service(app.shell);
  if (!updates) {
    write_error_line(kUpdaterMissingPrefix, updates.error());
    co_return;
  }
  std::shared_ptr<updater::UpdateService> updater = *updates;
  auto check = [updater] { return updater->check(); };
  auto check_outcome = co_await app.runtime.network(std::move(check));
  auto checked = joined(std::move(check_outcome));
  if (!checked) {
    write_error_line(kCheckFailedPrefix, checked.error());
    co_await ask(app.shell, check_failed_box(checked.error()));
    co_return;
  }
  if (!*checked) {
    co_await ask(app.shell, no_update_box());
    co_return;
  }
  const updater::Update update = **checked;
  bool install = co_await ask(app.shell, update_available_box(update.version));
  if (!install) co_return;

  co_await stop_service(app.runtime, &app.settings);
  auto download_and_install = [updater, update] { return updater->download_and_install(update); };
  auto install_outcome = co_await app.runtime.network(std::move(download_and_install));
  auto installed = joined(std::move(install_outcome));
  if (installed) co_return;  // the update service has asked the shell to end the panel
  write_error_line(kInstallFailedPrefix, installed.error());
  co_await ask(app.shell, install_failed_box(installed.error()));
  co_await start_service(app.runtime, &app.settings);
}

}  // namespace tessivane::app

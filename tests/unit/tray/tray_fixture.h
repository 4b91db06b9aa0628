/*
 * Sets up a tray test: a window named "main", a headless shell that records what the tray was
 * built with, and updater options pointing at a local update server signed with the test keys.
 * start_panel registers the update service and then creates the tray from app_. Messages the shell
 * sends are reduced to their "event" names under mutex_, so tests can poll them through eventually
 * while the tray's tasks run. The members are built in declaration order, so the permission table,
 * install and runtime all exist before shell_ and app_ take references to them.
 */
#pragma once
// The tray on the headless shell, with the stand-in service in a private install folder and the
// stand-in update server, as the panel's setup builds it.

#include "app/tray.h"
#include "config/permissions.h"
#include "fake_install.h"
#include "fake_update_server.h"
#include "service/control.h"
#include "shell/headless/headless_shell.h"
#include "shell/updater/plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace tessivane::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the condition before each 10 ms sleep, so one that already holds returns at once without
// waiting. Returns false only once the deadline has passed and the condition is still false.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Keeps what the tray was built with, and can make one step of the tray service fail.
class RecordingShell : public shell::HeadlessShell {
 public:
  using HeadlessShell::HeadlessShell;
  // Empty means no step fails, and any other text also matches no step. Setting a new value
  // replaces the old one, so only one step fails at a time.
  std::string fail_at;  // "item", "separator", "menu" or "tray"
  std::optional<shell::TrayOptions> built;

  std::expected<std::shared_ptr<shell::MenuItem>, std::string> make_menu_item(std::string_view id,
                                                                              std::string_view text,
                                                                              bool enabled) override {
    // Only the check_updates item fails, so the items made before it still succeed.
    if (fail_at == "item" && id == "check_updates") return std::unexpected(std::string("no items left"));
    return HeadlessShell::make_menu_item(id, text, enabled);
  }
  std::expected<shell::Separator, std::string> make_separator() override {
    if (fail_at == "separator") return std::unexpected(std::string("no separators"));
    return HeadlessShell::make_separator();
  }
  std::expected<std::shared_ptr<shell::Menu>, std::string> make_menu(std::vector<shell::MenuEntry> entries) override {
    if (fail_at == "menu") return std::unexpected(std::string("no menus"));
    return HeadlessShell::make_menu(std::move(entries));
  }
  shell::Status build_tray(shell::TrayOptions options) override {
    if (fail_at == "tray") return std::unexpected(std::string("no notification area"));
    // Set only when the tray step passes, so after a failed build it keeps the options of the last
    // successful one, if any.
    built = options;
    return HeadlessShell::build_tray(std::move(options));
  }
};

class TrayTest : public ::testing::Test {
 protected:
  TrayTest()
      : shell_(shell::ShellConfig{&table_, nullptr, "2.3.195", "", shell::Icon{1, 1, {1, 2, 3, 4}}, {}},
               [this](const shell::Json& m) { record(m); }, [this](int code) { exit_code_ = code; }) {
    // The click, close and Open Config Panel tests all act on this window by the name "main".
    shell_.create_window("main", "http://tessivane.localhost/index.html");
    update_options_.endpoint = server_.manifest_url();
    update_options_.pubkey = keys_.public_key_base64();
    update_options_.current_version = "2.3.195";
    // download_root is set on a copy in start_panel, so a test can still change update_options_
    // before the panel starts.
    fs::create_directories(install_.root() / "downloads");
  }

  void start_panel() {
    // Copying the options means each call uses whatever update_options_ holds at that moment.
    auto options = update_options_;
    options.download_root = install_.root() / "downloads";
    ASSERT_TRUE(updater::register_update_service(shell_, runtime_, options));
    auto tray = create_tray(app_);
    ASSERT_TRUE(tray) << tray.error();
  }

  Settings& settings() { return install_.settings(); }
  // Messages without an "event" key are dropped. The lock is needed because events_named reads
  // events_ while the tests poll.
  void record(const shell::Json& message) {
    std::lock_guard lock(mutex_);
    if (message.contains("event")) events_.push_back(message["event"]);
  }
  std::size_t events_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), name));
  }
  std::string item_text(const std::string& id) const {
    for (const auto& [item, text] : shell_.tray_items())
      if (item == id) return text;
    // An id with no item gives this text, so a comparison with a real label fails visibly.
    return "<missing>";
  }
  std::optional<std::uint32_t> service_pid() {
    auto status = service::status(settings());
    // Both a failed status query and a service that is not running give nullopt.
    return status && status->running ? status->pid : std::nullopt;
  }
  std::uint32_t start_service() {
    auto status = service::start(settings());
    // Throws instead of asserting, because a gtest ASSERT cannot be used in a function that
    // returns a value.
    if (!status || !status->pid) throw std::runtime_error("the stand-in did not start");
    return *status->pid;
  }
  fs::path marker() { return install_.root() / "installer-ran"; }
  std::string installer() {
    // The shell script writes each of its arguments on its own line to marker(). Its contents
    // therefore show whether the installer ran and with which arguments.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker().string() + "'\n";
  }
  std::string marker_text() {
    std::ifstream in(marker());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  shell::PermissionTable table_ = config::make_permission_table();
  updater::UpdaterOptions update_options_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Atomic because the exit callback can set it while the test thread reads it.
  std::atomic<int> exit_code_{-100};
  fakes::FakeServiceInstall install_;
  fakes::MinisignKeys keys_;
  fakes::FakeUpdateServer server_;
  RecordingShell shell_;
  runtime::Runtime runtime_;  // after the shell: its pools end before the shell goes
  // Declared last so the shell, runtime and settings it refers to are already built.
  App app_{shell_, runtime_, install_.settings()};
};

}  // namespace tessivane::app::testing

/*
 * Builds a full panel for one test: the product context, a headless shell whose message and exit
 * callbacks are recorded under a mutex, and an App over the fake install's settings. The
 * constructor routes commands and window events through the app's own dispatch, registers pairing
 * state and opens the "main" window. Tests then drive it through call() and read back what was
 * recorded.
 */
#pragma once
// The real command layer on the headless shell with the product's context, over a private
// install folder that holds the stand-in service.

#include "app/commands.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "config/embedded_assets.h"
#include "fake_install.h"
#include "pairing/state.h"
#include "shell/headless/headless_shell.h"

#include <future>

namespace tessivane::test {

class PanelHarness {
 public:
  PanelHarness()
      : context_(config::generate_context(config::embedded_assets())),
        shell_(app::shell_config(context_), [this](const shell::Json& m) { record(m); },
               [this](int code) { record_exit(code); }),
        app_{shell_, runtime_, install_.settings()} {
    shell_.set_hooks(shell::Hooks{
        .command_handler = [this](shell::Call& c) { return app::dispatch_command(app_, c); },
        .window_event = [this](std::string_view l, shell::WindowEvent e) {
          return app::handle_window_event(app_, l, e);
        },
        .setup = nullptr,
    });
    shell_.manage(pairing::PairingState::create());
    shell_.create_window("main", "http://tessivane.localhost/");
    // The flag is not reset between tests otherwise, so a test that quits would leak its state
    // into the next.
    app::quit_requested = false;  // one flag per process; each test starts from a fresh panel
  }

  // Calls a command as the page in `main` does and waits for its answer.
  shell::Answer call(const std::string& name, shell::Json args = shell::Json::object(),
                     std::string window = "main") {
    std::promise<shell::Answer> answered;
    auto future = answered.get_future();
    shell::Call c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = std::move(window);
    // The responder fulfils the promise that call() is waiting on. If no answer comes within 90 s,
    // call() returns an error text instead.
    c.responder = shell::Responder([&answered](shell::Answer a) { answered.set_value(std::move(a)); });
    shell_.invoke(std::move(c));
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready)
      return std::unexpected(std::string("no answer within 90 s"));
    return future.get();
  }

  std::vector<int> exit_codes() {
    // Returns a copy so that callers can iterate without holding the lock.
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

  std::vector<shell::Json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  fakes::FakeServiceInstall& install() { return install_; }
  shell::HeadlessShell& shell() { return shell_; }
  app::App& app() { return app_; }
  runtime::Runtime& runtime() { return runtime_; }

 private:
  void record_exit(int code) {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  void record(const shell::Json& m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
  }

  // Members are built in declaration order. That puts the context, the mutex and the vectors
  // before shell_, whose callbacks record into them, and puts app_ last, so it is destroyed first.
  fakes::FakeServiceInstall install_;
  config::AppContext context_;
  std::mutex mutex_;
  std::vector<shell::Json> messages_;
  std::vector<int> exit_codes_;
  shell::HeadlessShell shell_;
  runtime::Runtime runtime_;
  app::App app_;
};

}  // namespace tessivane::test

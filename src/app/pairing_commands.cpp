// The bodies of subsystem 3's commands: the pairing state comes from the shell's managed state,
// the work from the pairing module.

#include "app/args.h"
#include "app/command_bodies.h"
#include "pairing/commands.h"
#include "pairing/state.h"

namespace tessivane::app {

// Deps holds pointers to the app's runtime, shell and settings. These live for the whole process,
// so the pointers stay valid across the pairing coroutines' awaits.
pairing::Deps pairing_deps(App& app) { return pairing::Deps{&app.runtime, &app.shell, &app.settings}; }

// The pairing state is taken from the shell's managed state on each call rather than kept in App.
pairing::SharedPairingState pairing_state(App& app) { return app.shell.state<pairing::PairingState>(); }

Task start_pairing(App& app, Json) {
  auto outcome = co_await pairing::start_pairing_command(pairing_deps(app), pairing_state(app));
  // An error text passes through unchanged; a success value is moved into a Json answer.
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return Json(std::move(*outcome));
}

Task cancel_pairing(App& app, Json) {
  co_return co_await pairing::cancel_pairing_command(pairing_deps(app), pairing_state(app));
}

Task get_pairing_status(App& app, Json) {
  co_return co_await pairing::get_pairing_status_command(pairing_deps(app), pairing_state(app));
}

Task test_telegram_connection(App& app, Json args) {
  // The keys are camelCase. A missing or non-string botToken is reported before chatId is looked
  // at, so only the first error reaches the page.
  auto token = arg_string(args, "test_telegram_connection", "botToken");
  if (!token) co_return std::unexpected(token.error());
  auto chat = arg_string(args, "test_telegram_connection", "chatId");
  if (!chat) co_return std::unexpected(chat.error());
  co_return co_await pairing::test_telegram_connection_command(pairing_deps(app), *token, *chat);
}

// Any arguments sent with this command are ignored.
Task check_firewall_rule(App& app, Json) {
  co_return co_await pairing::check_firewall_rule_command(pairing_deps(app));
}

}  // namespace tessivane::app

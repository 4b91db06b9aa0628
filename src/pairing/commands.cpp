/*
 * Adapts the pairing and Telegram operations to the command table: each awaits one operation with
 * the shared dependencies and turns its result into JSON, passing start_pairing's error text
 * through unchanged.
 */
#include "pairing/commands.h"

#include "pairing/cleanup.h"
#include "pairing/firewall.h"
#include "pairing/start.h"
#include "telegram/connection_test.h"

namespace tessivane::pairing {

runtime::Task<std::expected<nlohmann::ordered_json, std::string>> start_pairing_command(Deps deps,
                                                                                       SharedPairingState state) {
  auto started = co_await start_pairing(deps, std::move(state));
  // The error text is moved into the unexpected value as it is.
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return to_json(*started);
}

runtime::Task<nlohmann::ordered_json> cancel_pairing_command(Deps deps, SharedPairingState state) {
  co_await cancel_session(deps, std::move(state));
  // The cancel cannot fail, so this command always answers JSON null.
  co_return nullptr;
}

runtime::Task<nlohmann::ordered_json> get_pairing_status_command(Deps deps, SharedPairingState state) {
  co_return to_json(get_pairing_status(deps, *state));
}

runtime::Task<nlohmann::ordered_json> test_telegram_connection_command(Deps deps, std::string bot_token,
                                                                      std::string chat_id) {
  auto result = co_await telegram::test_connection(*deps.runtime, *deps.settings, std::move(bot_token),
                                                   std::move(chat_id));
  co_return telegram::to_json(result);
}

runtime::Task<nlohmann::ordered_json> check_firewall_rule_command(Deps deps) {
  bool present = co_await check_firewall_rule(*deps.runtime);
  // The bool becomes a JSON boolean.
  co_return present;
}

}  // namespace tessivane::pairing

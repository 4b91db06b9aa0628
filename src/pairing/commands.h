#pragma once
// The pairing and Telegram commands as the command table runs them: each is a task body that
// answers the command's JSON value (keys in their fixed order) or an error text.

#include "pairing/state.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tessivane::pairing {

// start_pairing (app, state) -> PairingStartResult, or an error text.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> start_pairing_command(Deps deps,
                                                                                       SharedPairingState state);
// cancel_pairing (state) -> null.
runtime::Task<nlohmann::ordered_json> cancel_pairing_command(Deps deps, SharedPairingState state);
// get_pairing_status (state) -> PairingStatus.
runtime::Task<nlohmann::ordered_json> get_pairing_status_command(Deps deps, SharedPairingState state);
// test_telegram_connection (botToken, chatId) -> TelegramTestResult.
runtime::Task<nlohmann::ordered_json> test_telegram_connection_command(Deps deps, std::string bot_token,
                                                                      std::string chat_id);
// check_firewall_rule -> bool.
runtime::Task<nlohmann::ordered_json> check_firewall_rule_command(Deps deps);

}  // namespace tessivane::pairing

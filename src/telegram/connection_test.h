#pragma once
// The connection test behind `test_telegram_connection`: getMe with the bot token, then one test
// message to the chat. Every outcome is an answer; no answer holds the bot token.

#include "core/settings.h"
#include "runtime/runtime.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessivane::telegram {

struct TelegramTestResult {
  bool success = false;
  std::optional<std::string> bot_name;
  std::string message;

  bool operator==(const TelegramTestResult&) const = default;
};

// Keys in the order success, bot_name, message; an absent bot name is null.
nlohmann::ordered_json to_json(const TelegramTestResult& result);

// The whole test, blocking: one client with 10 s per request.
TelegramTestResult run_connection_test(const Settings& settings, const std::string& bot_token,
                                       const std::string& chat_id);

// The same on the network pool. A full pool answers the client failure; a job that cannot be
// joined answers a failed connection.
runtime::Task<TelegramTestResult> test_connection(runtime::Runtime& runtime, Settings settings,
                                                  std::string bot_token, std::string chat_id);

}  // namespace tessivane::telegram

/*
 * Runs the Telegram connection test on one HTTP client: getMe resolves the bot, the chat id is
 * then parsed, and a fixed test message is sent to it. Every failure becomes a
 * `TelegramTestResult` with success false and a message, never an error value. The bot name stays
 * null until getMe succeeds and is carried on every later outcome. Texts from the client or from
 * Telegram are redacted before they are placed in a message. `test_connection` runs the whole test
 * as one job on the network pool.
 */
#include "telegram/connection_test.h"

#include "core/text.h"
#include "telegram/client.h"

namespace tessivane::telegram {
namespace {

constexpr std::string_view kTestMessage = "\u2705 Tessivane connection test successful.";
// This phrase is looked for inside Telegram's refusal text, not compared to all of it.
constexpr std::string_view kChatNotFound = "chat not found";

std::string client_failure(std::string_view cause) { return "Failed to create HTTP client: " + std::string(cause); }

TelegramTestResult failed(std::optional<std::string> bot_name, std::string message) {
  return TelegramTestResult{false, std::move(bot_name), std::move(message)};
}

struct ResolvedBot {
  std::string name;      // the user name, else the first name
  std::string username;  // empty when the bot has none
};

// Outcomes 1 to 5: who the bot is.
std::expected<ResolvedBot, TelegramTestResult> resolve_bot(const Settings& settings,
                                                           http::Client& client,
                                                           const std::string& token) {
  // The same client serves both exchanges of the test.
  auto body = exchange(get_me_request(settings, token), &client);
  if (!body) {
    std::string error = redact_token(body.error().text, token);
    // Only a body that could not be read counts as an invalid response; a client or send failure
    // is a failed connection.
    if (body.error().kind == ExchangeFailure::Kind::body)
      return std::unexpected(failed(std::nullopt, "Invalid response from Telegram: " + error));
    return std::unexpected(failed(std::nullopt, "Failed to connect to Telegram API: " + error));
  }
  auto reply = read_bot_user_reply(*body);
  if (!reply)
    return std::unexpected(failed(
        std::nullopt, "Invalid response from Telegram: " + redact_token("error decoding response body", token)));
  // A refusal of getMe is reported as a bad token, with an empty description when Telegram sends
  // none.
  if (!reply->ok)
    return std::unexpected(
        failed(std::nullopt, "Invalid bot token: " + redact_token(reply->description.value_or(""), token)));
  // An ok reply with no result at all gets its own message.
  if (!reply->result) return std::unexpected(failed(std::nullopt, "No bot info returned"));
  const BotUser& bot = *reply->result;
  // With no user name, `first_name` becomes the name and the username is empty, e.g. "Helper" and
  // "", so a later send failure reads "(@)".
  return ResolvedBot{bot.username.value_or(bot.first_name), bot.username.value_or("")};
}

// Outcomes 7 to 11: the test message to the chat.
TelegramTestResult send_test_message(const Settings& settings, http::Client& client,
                                     const std::string& token, const std::string& bot_name,
                                     const std::string& username, std::int64_t chat,
                                     const std::string& chat_id_as_sent) {
  auto body = exchange(send_message_request(settings, token, chat, kTestMessage), &client);
  if (!body) {
    std::string error = redact_token(body.error().text, token);
    if (body.error().kind == ExchangeFailure::Kind::body)
      return failed(bot_name, "Invalid response when sending message: " + error);
    return failed(bot_name, "Bot token valid (@" + username + "), but failed to send message: " + error);
  }
  auto reply = read_send_message_reply(*body);
  if (!reply)
    return failed(bot_name, "Invalid response when sending message: " +
                                redact_token("error decoding response body", token));
  if (reply->ok) return TelegramTestResult{true, bot_name, "Connection successful \u2014 test message sent."};
  // Telegram may repeat the token in its refusal; no answer of the test holds it.
  std::string refusal = reply->description.value_or("");
  std::string description = redact_token(refusal, token);
  // The unredacted refusal is searched, so that redaction cannot split the phrase; only the
  // redacted text is shown.
  if (text::contains(refusal, kChatNotFound))
    return failed(bot_name, "Bot token valid, but chat_id " + chat_id_as_sent + " not reachable: " +
                                description + ". You must send /start to your bot in Telegram first.");
  return failed(bot_name, "Bot token valid, but chat_id test failed: " + description);
}

}  // namespace

nlohmann::ordered_json to_json(const TelegramTestResult& result) {
  nlohmann::ordered_json out;
  out["success"] = result.success;
  // An absent bot name is written as JSON null, not as an empty string.
  out["bot_name"] = result.bot_name ? nlohmann::ordered_json(*result.bot_name) : nullptr;
  out["message"] = result.message;
  return out;
}

TelegramTestResult run_connection_test(const Settings& settings, const std::string& bot_token,
                                       const std::string& chat_id) {
  auto client = http::Client::create(kCallTimeout);
  // Without a client no request is made, so this result has no bot name.
  if (!client) return failed(std::nullopt, client_failure(kBuilderError));
  auto bot = resolve_bot(settings, *client, bot_token);
  if (!bot) return std::move(bot.error());
  // The chat id is looked at only once the token is known to be good.
  auto chat = parse_telegram_id(text::trim(chat_id));
  if (!chat)
    return failed(bot->name, "Invalid chat_id '" + chat_id + "' \u2014 must be a numeric Telegram user ID.");
  // The untrimmed `chat_id` goes along so that a "chat not found" message quotes what the user
  // typed.
  return send_test_message(settings, *client, bot_token, bot->name, bot->username, *chat, chat_id);
}

runtime::Task<TelegramTestResult> test_connection(runtime::Runtime& runtime, Settings settings,
                                                  std::string bot_token, std::string chat_id) {
  auto job = [settings = std::move(settings), bot_token = std::move(bot_token),
              chat_id = std::move(chat_id)] { return run_connection_test(settings, bot_token, chat_id); };
  auto done = co_await runtime.network(std::move(job));
  // No network slot to run the test in: it never had a client.
  if (!done && done.error() == runtime::kNetworkBusy)
    co_return failed(std::nullopt, client_failure(runtime::kNetworkSlotsFull));
  if (!done) co_return failed(std::nullopt, "Failed to connect to Telegram API: " + done.error());
  co_return std::move(*done);
}

}  // namespace tessivane::telegram

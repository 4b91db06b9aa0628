#pragma once
// The Telegram Bot API replies that the panel reads, and their strict readers. A reply is
// unreadable when it is not one JSON value by the panel's rule for replies (json::parse_reply),
// when a record's field comes twice, is missing while required or has the wrong JSON type, or
// when an integer has a fraction, an exponent or leaves the signed 64-bit range. Keys a record
// does not know are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::telegram {

// The reply envelope over the method's result type.
template <class T>
struct TgResponse {
  bool ok = false;
  std::optional<T> result;  // a null result counts as none
  std::optional<std::string> description;
};
// The connection test's name for the same envelope.
template <class T>
using TelegramResponse = TgResponse<T>;

struct TgMessageFrom {
  std::int64_t id = 0;
};

struct TgMessage {
  std::optional<std::string> text;
  std::optional<TgMessageFrom> from;
};

struct TgUpdate {
  std::int64_t update_id = 0;
  std::optional<TgMessage> message;
};

// The pairing worker's view of getMe.
struct TgBotUser {
  std::optional<std::string> username;
};

// The connection test's view of getMe.
struct BotUser {
  std::string first_name;
  std::optional<std::string> username;
};

// A result that may be any well-formed JSON value and is not looked at (sendMessage).
struct AnyJson {};

// Each answers nullopt when the reply is unreadable (so also for a reply that begins with a
// byte-order mark or holds a raw NUL byte anywhere).
// deleteWebhook's result is kept when it is a boolean; any other value counts as no result.
std::optional<TgResponse<bool>> read_delete_webhook_reply(std::string_view body);
std::optional<TgResponse<TgBotUser>> read_get_me_reply(std::string_view body);
std::optional<TgResponse<std::vector<TgUpdate>>> read_get_updates_reply(std::string_view body);
std::optional<TgResponse<AnyJson>> read_send_message_reply(std::string_view body);
std::optional<TelegramResponse<BotUser>> read_bot_user_reply(std::string_view body);

}  // namespace tessivane::telegram

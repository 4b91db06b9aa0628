#pragma once
// The Telegram Bot API as the panel calls it: the request forms of deleteWebhook, getMe,
// getUpdates and sendMessage, the exchange texts of the HTTP client, the call-outcome rule that
// turns a failed call into one error text (with the bot token redacted), and the confirmation
// message of the pairing flow. The calls block; tasks run them on the blocking pool.

#include "core/settings.h"
#include "http/client.h"
#include "runtime/runtime.h"
#include "telegram/reply.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessivane::telegram {

inline constexpr std::string_view kRedactedToken = "<REDACTED_BOT_TOKEN>";
using http::kBuilderError;
// The call-outcome text of a call whose client could not be built.
inline constexpr std::string_view kClientBuildFailure = "HTTP client build: builder error";
// The same prefix where the network pool had no slot left: the cause said in words.
inline const std::string kClientBuildRefused = "HTTP client build: " + std::string(runtime::kNetworkSlotsFull);
inline constexpr std::chrono::seconds kCallTimeout{10};
// A long poll's client waits this much longer than the poll's own time-out.
inline constexpr std::chrono::seconds kLongPollGrace{5};
// The longest reply body that is read; a longer one is an unreadable reply. The replies the panel
// reads are far smaller: even 100 updates of the longest text, escaped, stay under 3 MiB.
inline constexpr std::size_t kMaxReplyBody = std::size_t{4} << 20;

// Every occurrence of `token` replaced by the marker (left to right, not overlapping); an empty
// token leaves the text alone.
std::string redact_token(std::string text, std::string_view token);

// A Telegram id written in decimal: an optional "+" or "-", one or more ASCII digits and nothing
// else, within the signed 64-bit range. Nothing is trimmed.
std::optional<std::int64_t> parse_telegram_id(std::string_view text);

// endpoint + "/bot" + token + "/" + method; the token goes in unescaped.
std::string method_url(const Settings& settings, std::string_view token, std::string_view method);

http::Request delete_webhook_request(const Settings& settings, std::string_view token);
http::Request get_me_request(const Settings& settings, std::string_view token);
http::Request get_updates_request(const Settings& settings, std::string_view token,
                                  std::int64_t offset, std::uint32_t timeout_secs);
http::Request send_message_request(const Settings& settings, std::string_view token,
                                   std::int64_t chat_id, std::string_view text);

// Why an exchange produced no reply body, with the client's text for it: the client could not
// be built ("builder error"), the request could not be built or sent ("builder error", "error
// sending request for url (...)"), or the body could not be read ("error decoding response body").
struct ExchangeFailure {
  enum class Kind { client, request, body };
  Kind kind;
  std::string text;
};

// One request through `client` (or a client of its own when null): the reply body whatever the
// status, or the failure.
std::expected<std::string, ExchangeFailure> exchange(const http::Request& request,
                                                     http::Client* client = nullptr);

// A call's result as the call-outcome rule gives it: `result` (present or absent) or the text.
template <class T>
using CallOutcome = std::expected<std::optional<T>, std::string>;

// Each builds a client of its own. `abort`, when set, ends the exchange early (its outcome is
// then of no interest to anybody).
CallOutcome<bool> delete_webhook(const Settings& settings, const std::string& token,
                                 const std::atomic<bool>* abort = nullptr);
CallOutcome<TgBotUser> get_me(const Settings& settings, const std::string& token,
                              const std::atomic<bool>* abort = nullptr);
CallOutcome<std::vector<TgUpdate>> get_updates(const Settings& settings, const std::string& token,
                                               std::int64_t offset, std::uint32_t timeout_secs,
                                               const std::atomic<bool>* abort = nullptr);
std::expected<void, std::string> send_message(const Settings& settings, const std::string& token,
                                              std::int64_t chat_id, const std::string& text);

// Runs a call-outcome job of `method` on the network pool. A call refused a network slot had no
// client to make it with, so it fails as a client that could not be built, naming the full pool;
// a job that cannot be joined is a failed request.
template <class F, class R = std::invoke_result_t<F>>
runtime::Task<R> network_call(runtime::Runtime& runtime, std::string method, F job) {
  auto done = co_await runtime.network(std::move(job));
  if (!done && done.error() == runtime::kNetworkBusy) co_return std::unexpected(kClientBuildRefused);
  if (!done) co_return std::unexpected(method + " request: " + done.error());
  co_return std::move(*done);
}

// sendMessage on the network pool; completes when the call has ended.
runtime::Task<std::expected<void, std::string>> send_telegram_message(
    runtime::Runtime& runtime, Settings settings, std::string token, std::int64_t chat_id,
    std::string text);

}  // namespace tessivane::telegram

/*
 * Builds the requests for four Bot API methods and runs each through `exchange`, which turns the
 * HTTP client's outcome into either a reply body or a failure of one kind. `call` then turns that
 * body into the method's result, or into a single error text: a failed exchange, an unreadable
 * reply or a refusal, with the bot token redacted. `delete_webhook`, `get_me` and `get_updates`
 * attach the caller's abort flag before calling. `send_message` drops the result, and
 * `send_telegram_message` runs it on the network pool through `network_call`.
 */
#include "telegram/client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace tessivane::telegram {
namespace {

constexpr std::string_view kDecodeError = "error decoding response body";

// application/x-www-form-urlencoded byte serialisation of one value.
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Letters, digits and `*-._` pass unchanged, a space becomes `+`, and every other byte becomes
    // `%` and two uppercase hex digits; for example `[` (0x5B) gives `c >> 4` = 5 and `c & 15` =
    // 11, so "%5B".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A blank, a control character or a non-ASCII byte cannot travel in the request line as given;
// such an address is refused as a request that cannot be built.
bool is_sendable_url(std::string_view url) {
  // Every byte must lie in 0x21..0x7E; an empty address passes, because `all_of` over no bytes is
  // true.
  return std::all_of(url.begin(), url.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7f;
  });
}

http::Request make_request(std::string method, std::string url, std::chrono::milliseconds timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  // Every request built here caps its reply body at `kMaxReplyBody` (4 MiB).
  r.max_body = kMaxReplyBody;
  return r;
}

// The call-outcome rule for one method; `refusal_suffix` follows Telegram's description.
template <class T, class Reader>
CallOutcome<T> call(const http::Request& request, std::string_view method,
                    std::string_view refusal_suffix, const std::string& token, Reader read) {
  std::string name(method);
  auto body = exchange(request);
  if (!body) {
    const ExchangeFailure& f = body.error();
    // A client that could not be built gets the fixed text with no method name in it.
    if (f.kind == ExchangeFailure::Kind::client) return std::unexpected(std::string(kClientBuildFailure));
    // `request` failures get " request: " and `body` failures get " parse: ", e.g. "getMe request:
    // error sending request for url (...)".
    std::string prefix = f.kind == ExchangeFailure::Kind::request ? " request: " : " parse: ";
    // Redaction is needed because a send failure's text quotes the URL, and `method_url` puts the
    // token there.
    return std::unexpected(redact_token(name + prefix + f.text, token));
  }
  auto reply = read(*body);
  if (!reply) return std::unexpected(redact_token(name + " parse: " + std::string(kDecodeError), token));
  if (!reply->ok) {
    // For example, a getMe refusal described as "Unauthorized" becomes "getMe: Unauthorized (check
    // the bot token)"; with no description it reads "unknown".
    std::string text = name + ": " + reply->description.value_or("unknown") + std::string(refusal_suffix);
    return std::unexpected(redact_token(std::move(text), token));
  }
  // An ok reply without a `result` member succeeds with an absent result.
  return std::move(reply->result);
}

}  // namespace

std::string redact_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  std::string out;
  std::size_t from = 0;
  // The search resumes after each match, so matches do not overlap; token "ab" in "xababx" gives
  // "x" + marker + marker + "x".
  for (std::size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size()) {
    out.append(text, from, at - from);
    out += kRedactedToken;
  }
  // Whatever follows the last match, or the whole text when there is none, is copied unchanged.
  out.append(text, from, std::string::npos);
  return out;
}

std::optional<std::int64_t> parse_telegram_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign, like an empty text, is not an id.
  if (text.empty()) return std::nullopt;
  // Accumulated towards the negative side, which holds one more value than the positive side.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // This refuses any digit that would take `value * 10 - digit` below `kMin`; the division
    // rounds toward zero, which for this negative sum is the ceiling the test needs.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "9223372036854775808" accumulates to exactly `kMin`, which cannot be negated, so it is
  // refused; with a leading "-" it is accepted.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::string method_url(const Settings& settings, std::string_view token, std::string_view method) {
  std::string url = settings.telegram_api;
  url += "/bot";
  url += token;
  url += '/';
  url += method;
  return url;
}

http::Request delete_webhook_request(const Settings& settings, std::string_view token) {
  auto request = make_request("POST", method_url(settings, token, "deleteWebhook"), kCallTimeout);
  // A POST without a body carries no content type (the HTTP library would otherwise add one).
  request.headers = {{"Content-Type", ""}};
  return request;
}

http::Request get_me_request(const Settings& settings, std::string_view token) {
  return make_request("GET", method_url(settings, token, "getMe"), kCallTimeout);
}

http::Request get_updates_request(const Settings& settings, std::string_view token,
                                  std::int64_t offset, std::uint32_t timeout_secs) {
  std::string url = method_url(settings, token, "getUpdates");
  url += "?offset=" + std::to_string(offset);
  url += "&timeout=" + std::to_string(timeout_secs);
  // Only message updates are requested; the list `["message"]` goes out as %5B%22message%22%5D.
  url += "&allowed_updates=" + form_encode(R"(["message"])");
  // The client waits the poll time plus the grace, e.g. 30 s becomes 35 s, so that the server ends
  // the poll first.
  return make_request("GET", std::move(url), std::chrono::seconds(timeout_secs) + kLongPollGrace);
}

http::Request send_message_request(const Settings& settings, std::string_view token,
                                   std::int64_t chat_id, std::string_view text) {
  auto request = make_request("POST", method_url(settings, token, "sendMessage"), kCallTimeout);
  nlohmann::ordered_json body;
  body["chat_id"] = chat_id;
  body["text"] = std::string(text);
  // Compact output in which invalid UTF-8 in the text is replaced rather than throwing;
  // `ordered_json` keeps `chat_id` before `text`.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers = {{"Content-Type", "application/json"}};
  return request;
}

std::expected<std::string, ExchangeFailure> exchange(const http::Request& request,
                                                     http::Client* client) {
  // A client built here lives only for this call and uses the request's own timeout.
  std::optional<http::Client> own;
  if (!client) {
    auto built = http::Client::create(request.timeout);
    if (!built) return std::unexpected(ExchangeFailure{ExchangeFailure::Kind::client, std::string(kBuilderError)});
    own.emplace(std::move(*built));
    client = &*own;
  }
  // The address is checked after the client is built, so a client failure is reported before an
  // unsendable address.
  if (!is_sendable_url(request.url))
    return std::unexpected(ExchangeFailure{ExchangeFailure::Kind::request, std::string(kBuilderError)});
  auto reply = client->perform_detailed(request);
  // The body is returned whatever the HTTP status, so a refusal's JSON still reaches the reply
  // reader.
  if (reply) return std::move(reply->body);
  // Headers already received means the request went out and only the body failed; otherwise the
  // send itself failed.
  if (reply.error().headers_received)
    return std::unexpected(ExchangeFailure{ExchangeFailure::Kind::body, std::string(kDecodeError)});
  return std::unexpected(ExchangeFailure{ExchangeFailure::Kind::request,
                                         "error sending request for url (" + request.url + ")"});
}

CallOutcome<bool> delete_webhook(const Settings& settings, const std::string& token,
                                 const std::atomic<bool>* abort) {
  auto request = delete_webhook_request(settings, token);
  request.abort = abort;
  // The reply reader treats any non-boolean result of an ok reply as an absent result.
  return call<bool>(request, "deleteWebhook", "", token, read_delete_webhook_reply);
}

CallOutcome<TgBotUser> get_me(const Settings& settings, const std::string& token,
                              const std::atomic<bool>* abort) {
  auto request = get_me_request(settings, token);
  request.abort = abort;
  return call<TgBotUser>(request, "getMe", " (check the bot token)", token, read_get_me_reply);
}

CallOutcome<std::vector<TgUpdate>> get_updates(const Settings& settings, const std::string& token,
                                               std::int64_t offset, std::uint32_t timeout_secs,
                                               const std::atomic<bool>* abort) {
  auto request = get_updates_request(settings, token, offset, timeout_secs);
  request.abort = abort;
  return call<std::vector<TgUpdate>>(request, "getUpdates", "", token, read_get_updates_reply);
}

std::expected<void, std::string> send_message(const Settings& settings, const std::string& token,
                                              std::int64_t chat_id, const std::string& text) {
  // This call takes no abort flag, so it always runs to the end of its exchange.
  auto outcome = call<AnyJson>(send_message_request(settings, token, chat_id, text), "sendMessage",
                               "", token, read_send_message_reply);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

runtime::Task<std::expected<void, std::string>> send_telegram_message(
    runtime::Runtime& runtime, Settings settings, std::string token, std::int64_t chat_id,
    std::string text) {
  // The job owns its own copies of the arguments, because it runs on another thread after this
  // frame is suspended.
  auto job = [settings = std::move(settings), token = std::move(token), chat_id,
              text = std::move(text)] { return send_message(settings, token, chat_id, text); };
  // A full pool comes back as `kClientBuildRefused`; any other pool failure comes back as
  // "sendMessage request: ...".
  auto sent = co_await network_call(runtime, "sendMessage", std::move(job));
  co_return sent;
}

}  // namespace tessivane::telegram

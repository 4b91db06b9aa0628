#pragma once
// The one rule by which the panel reads what another program answers (the Telegram Bot API, the
// service's loopback API, the update host) as JSON: the body is one JSON value, white space
// aside, nested at most kMaxReplyDepth deep. The JSON library alone accepts more: it skips a
// leading byte-order mark, and its lexer takes a raw NUL byte for the end of the input, so that a
// value followed by a NUL and anything at all would read as complete. No JSON text holds a raw
// NUL anywhere, nor begins with a byte-order mark.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessivane::json {

// Deeper replies are refused rather than read; none of the panel's peers nests this far.
inline constexpr std::size_t kMaxReplyDepth = 128;

// Hands the body's parse events to `sax`. False when the body is not one JSON value by the rule,
// or when `sax` refused one of its events.
bool sax_parse_reply(std::string_view body, nlohmann::json_sax<nlohmann::json>& sax);

// The body as a JSON value; nullopt when it is not one by the rule. A key repeated in an object
// keeps its last value, as the library's own reader has it.
std::optional<nlohmann::json> parse_reply(std::string_view body);

}  // namespace tessivane::json

#pragma once
// The pairing web site's pure parts: the four HTML pages, the bot-token format
// check, the nonce comparison and the readers of the query and the form.

#include "core/settings.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivane::pairing {

// 37 to 128 bytes: a non-empty run of ASCII digits, ":", then exactly 35 letters, digits, "-" or "_".
bool is_valid_bot_token(std::string_view token);

// Equal lengths are compared over every byte, so the time taken does not tell where the texts
// differ; only a length difference is refused at once.
bool same_nonce(std::string_view given, std::string_view expected);

std::string token_form_page(std::string_view nonce);
std::string pairing_error_page(std::string_view message);
std::string token_received_page(const Settings& settings, std::string_view bot_username,
                                std::string_view start_param);
std::string paired_page();

// The pages as they are sent.
struct PageReply {
  unsigned status = 200;
  std::string content_type;  // empty together with an empty body
  std::string body;
};
PageReply html_reply(unsigned status, std::string body);
PageReply plain_reply(unsigned status, std::string body);

// Decoded name/value pairs of URL-encoded text ("+" is a blank; malformed escapes stay as they
// are; bytes that are not UTF-8 become U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text);

struct PairQuery {
  std::string s;
};
struct PairForm {
  std::string nonce;
  std::string token;
};

// A refusal of the readers is answered as it stands (400 for the query, 415 or 422 for the form).
std::expected<PairQuery, PageReply> read_pair_query(std::string_view query);
std::expected<PairForm, PageReply> read_pair_form(std::optional<std::string_view> content_type,
                                                  std::string_view body);

}  // namespace tessivane::pairing

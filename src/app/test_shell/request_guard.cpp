/*
 * Implements the request guard. route_of classifies a request by method and still-encoded path,
 * and judge_request runs the header checks in a fixed order. The secret helpers compare the run's
 * token and create a fresh one. An empty secret, which make_secret returns when the generator
 * fails, matches nothing, so then only page files get through.
 */
#include "app/test_shell/request_guard.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/url/parse.hpp>

#include <array>
#include <cctype>

namespace tessivane::app {

namespace {

constexpr std::size_t kSecretBytes = 32;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The port is part of the match: with port 8123, "LOCALHOST:8123" passes, while "localhost",
// "localhost:80" or an unbracketed "::1:8123" is refused.
bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (equals_ignoring_case(host, std::string(name) + suffix)) return true;
  return false;
}

// The media type without its parameters (a charset may follow a ';').
bool is_json(std::string_view content_type) {
  // With no ';', find gives npos and substr keeps the whole value; "application/json;
  // charset=utf-8" reduces to "application/json".
  return equals_ignoring_case(trimmed(content_type.substr(0, content_type.find(';'))), "application/json");
}

// The first `token` of the target's query, decoded; nullopt when there is none.
std::optional<std::string> query_token(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  auto params = url->params();
  auto it = params.find("token");
  // A bare "?token" has no value and counts as none; of several token parameters only the first is
  // read.
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

Refusal refused(unsigned status, std::string_view why) {
  return Refusal{status, std::string(R"({"error":")") + std::string(why) + "\"}"};
}

}  // namespace

std::optional<Route> route_of(std::string_view method, std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  // Compared still percent-encoded, so "/ip%63" is not /ipc; the query never affects the route.
  const std::string_view path = url->encoded_path();
  if (method == "POST") {
    if (path == "/ipc") return Route::ipc;
    if (path == "/tray") return Route::tray;
    if (path == "/window-event") return Route::window_event;
    return Route::unknown;
  }
  if (method == "GET" && path == "/events") return Route::events;
  if (method == "GET" && path == "/access") return Route::access;
  // HEAD of /events or /access gets no route.
  if (method == "GET" || method == "HEAD")
    return path == "/events" || path == "/access" ? Route::unknown : Route::asset;
  return Route::unknown;
}

std::optional<Refusal> judge_request(const RequestFacts& facts, Route route, std::uint16_t port,
                                     std::string_view secret) {
  if (facts.repeated) return refused(400, "refused: a Host, Origin or token header came more than once");
  if (!facts.host || !is_own_host(*facts.host, port)) {
    const std::string p = std::to_string(port);
    return refused(403, "refused: the Host must be 127.0.0.1:" + p + ", localhost:" + p + " or [::1]:" + p);
  }
  if (facts.origin && !equals_ignoring_case(*facts.origin, "http://" + std::string(*facts.host)))
    return refused(403, "refused: requests from another origin are not answered");
  // Route::unknown is not exempt, so an unknown route without the token is refused here.
  if (route != Route::asset && !presents_secret(facts, secret))
    return refused(403, "refused: missing or wrong token (open the address that the test shell printed)");
  if (facts.is_post && !(facts.content_type && is_json(*facts.content_type)))
    return refused(415, "refused: a POST must have the Content-Type application/json");
  return std::nullopt;
}

bool presents_secret(const RequestFacts& facts, std::string_view secret) {
  // A present header decides alone: a wrong header fails even when the query holds the right
  // token.
  if (facts.token_header) return secret_matches(*facts.token_header, secret);
  auto from_query = query_token(facts.target);
  return from_query && secret_matches(*from_query, secret);
}

bool secret_matches(std::string_view presented, std::string_view secret) {
  // The length is no secret (every run's has the same); only the digits are.
  if (secret.empty() || presented.size() != secret.size()) return false;
  return CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

std::string make_secret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  // RAND_bytes returns 1 on success; any other value yields an empty secret.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: byte 0xa7 gives "a7", so 32 bytes give 64 characters.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

}  // namespace tessivane::app

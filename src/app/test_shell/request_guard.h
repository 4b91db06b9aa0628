#pragma once
// The test shell's one rule for every request, with or without its page bridge: only the shell's
// own page (or a program holding the run's secret) may read or change anything. Loopback alone
// proves nothing: any web page the user has open can send requests there, and so can any other
// local user.
//   - the Host must name the shell itself (127.0.0.1:PORT, localhost:PORT or [::1]:PORT), which
//     defeats DNS rebinding;
//   - an Origin that is present must be the page's own (what the Host names), `null` included;
//   - every route but the static page files needs the secret, as the `X-Tessivane-Token` header
//     or the `token` query parameter;
//   - a POST carries only application/json, which no page of another origin can send without a
//     preflight that the shell never grants.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessivane::app {

// `access` (GET /access) answers whether the caller holds the secret, and nothing else: the page
// bridge asks it before its first call.
enum class Route { ipc, events, access, tray, window_event, asset, unknown };

// What the guard judges of one request. Each header holds its value when it came exactly once;
// `repeated` marks a Host, Origin or token header that came more than once.
struct RequestFacts {
  bool is_post = false;  // else GET or HEAD (other methods are Route::unknown)
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token_header;
  std::optional<std::string_view> content_type;
  bool repeated = false;
};

// Headers of every answer, refusals and the event stream included: no page of any origin may
// frame the shell's. A page of another port of the host is the same site, so a frame of the
// panel would find the token in the tab's storage and take clicks meant for a bait button. The
// policy goes as a header of its own beside the page's, and a browser enforces both.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNoFramingHeaders = {{
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
}};

struct Refusal {
  unsigned status;
  std::string body;  // a short JSON object {"error": …}
};

// The route of a request, from its method and the path of its target; nullopt when the target
// is not a path with an optional query.
std::optional<Route> route_of(std::string_view method, std::string_view target);

// Why the request must not be answered, or nullopt when it may.
std::optional<Refusal> judge_request(const RequestFacts& facts, Route route, std::uint16_t port,
                                     std::string_view secret);

// Whether the request carries the secret, by its header or else its query.
bool presents_secret(const RequestFacts& facts, std::string_view secret);

// Whether `presented` is the secret, in time that does not depend on where they differ.
bool secret_matches(std::string_view presented, std::string_view secret);

// A fresh secret for one run: 256 bits from the cryptographic generator, as 64 hex digits (safe
// in a URL as they are). Empty when the generator fails.
std::string make_secret();

}  // namespace tessivane::app

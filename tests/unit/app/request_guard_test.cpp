// The test shell's rule for requests, judged case by case: which caller may do what.
#include "app/test_shell/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using tessivane::app::judge_request;
using tessivane::app::RequestFacts;
using tessivane::app::Route;
using tessivane::app::route_of;

namespace {

// The port that every Host and Origin below must carry; the defaults of Call name it, so a case
// that changes nothing is answered.
constexpr std::uint16_t kPort = 40123;
const std::string kSecret(64, 'a');
// Same length as kSecret and differing only in its last character, so a check that compared only
// the length or a prefix would accept it.
const std::string kOtherSecret = std::string(63, 'a') + "b";
const std::string kIpcWithToken = "/ipc?token=" + kSecret;
// The token follows another query parameter, and its first character is written as a percent
// escape; the "query token, encoded" case expects this to be answered, so the guard decodes the
// query value before comparing it.
const std::string kEventsWithEncodedToken = "/events?x=1&token=%61" + kSecret.substr(1);

// route_of looks only at the method and the target. A query string is ignored, and the path is
// matched case-sensitively without percent-decoding. A target that is not a plain path (an
// asterisk, an absolute URL or an empty target) gives nullopt.
TEST(RequestGuard, RoutesByMethodAndPathAlone) {
  struct Case {
    const char* method;
    const char* target;
    // nullopt means the target itself was rejected, which differs from Route::unknown for a
    // well-formed path that no route takes.
    std::optional<Route> route;
  };
  const std::vector<Case> cases = {
      {"POST", "/ipc", Route::ipc},
      {"POST", "/ipc?token=x", Route::ipc},
      {"POST", "/tray", Route::tray},
      {"POST", "/window-event", Route::window_event},
      {"GET", "/events", Route::events},
      {"GET", "/events?token=x", Route::events},
      {"GET", "/access", Route::access},
      {"HEAD", "/access", Route::unknown},
      {"GET", "/", Route::asset},
      {"GET", "/?tab=logs&token=x", Route::asset},
      {"HEAD", "/assets/index.js", Route::asset},
      // A GET of a POST route only reaches the page files, which know no such path.
      {"GET", "/ipc", Route::asset},
      {"HEAD", "/events", Route::unknown},
      {"POST", "/", Route::unknown},
      {"POST", "/IPC", Route::unknown},
      {"POST", "/%69pc", Route::unknown},
      {"PUT", "/ipc", Route::unknown},
      {"OPTIONS", "/ipc", Route::unknown},
      {"GET", "*", std::nullopt},
      {"POST", "http://127.0.0.1:40123/ipc", std::nullopt},
      {"GET", "", std::nullopt},
  };
  // The streamed method and target name the failing case.
  for (const auto& c : cases) EXPECT_EQ(route_of(c.method, c.target), c.route) << c.method << " " << c.target;
}

// A call of the page bridge as the panel's own page sends it, changed a piece at a time.
struct Call {
  RequestFacts facts{.is_post = true,
                     .target = "/ipc",
                     .host = "127.0.0.1:40123",
                     .origin = "http://127.0.0.1:40123",
                     .token_header = kSecret,
                     .content_type = "application/json",
                     .repeated = false};
  // Each setter returns *this through the comma operator, so a case can chain its changes, for
  // example Call().get().token(none).
  Call& get() { return facts.is_post = false, *this; }
  Call& target(std::string_view t) { return facts.target = t, *this; }
  Call& host(std::optional<std::string_view> h) { return facts.host = h, *this; }
  Call& origin(std::optional<std::string_view> o) { return facts.origin = o, *this; }
  Call& token(std::optional<std::string_view> t) { return facts.token_header = t, *this; }
  Call& type(std::optional<std::string_view> t) { return facts.content_type = t, *this; }
  Call& repeated() { return facts.repeated = true, *this; }
};

// The route is given to judge_request apart from the facts, so a case can judge facts under a
// route that their target would not map to.
struct Case {
  const char* what;
  Route route;
  Call call;
  unsigned status;  // 0: answered
  const char* error = "";
};

// When both Host and Origin are wrong, the Host message is the one returned ("rebound name"). Host
// is matched without regard to case, and the port must match. Origin may be absent, but when
// present it must be http and name the same host as Host. The header token and the query token are
// alternatives, but a wrong header is not saved by a right query. A GET of a page file needs no
// secret.
TEST(RequestGuard, AnswersOnlyTheShellsOwnPageAndHoldersOfTheSecret) {
  const char* host = "refused: the Host must be 127.0.0.1:40123, localhost:40123 or [::1]:40123";
  const char* origin = "refused: requests from another origin are not answered";
  const char* token = "refused: missing or wrong token (open the address that the test shell printed)";
  const char* type = "refused: a POST must have the Content-Type application/json";
  const auto none = std::nullopt;
  const std::vector<Case> cases = {
      {"own page", Route::ipc, Call(), 0},
      {"program without Origin", Route::ipc, Call().origin(none), 0},
      {"localhost", Route::ipc, Call().host("localhost:40123").origin("http://localhost:40123"), 0},
      {"LOCALHOST", Route::ipc, Call().host("LocalHost:40123").origin(none), 0},
      {"[::1]", Route::ipc, Call().host("[::1]:40123").origin("http://[::1]:40123"), 0},
      {"charset", Route::ipc, Call().type("Application/JSON; charset=utf-8"), 0},
      {"query token", Route::ipc, Call().token(none).target(kIpcWithToken), 0},
      {"query token, encoded", Route::events, Call().get().token(none).target(kEventsWithEncodedToken), 0},
      {"page file, no secret", Route::asset, Call().get().token(none).type(none), 0},
      {"access", Route::access, Call().get().type(none), 0},

      {"rebound name", Route::ipc, Call().host("evil.test:40123").origin("http://evil.test:40123"), 403,
       host},
      {"no Host", Route::asset, Call().get().host(none).origin(none), 403, host},
      {"Host without port", Route::ipc, Call().host("127.0.0.1").origin(none), 403, host},
      {"Host of another port", Route::ipc, Call().host("127.0.0.1:40124").origin(none), 403, host},
      {"Host with a suffix", Route::ipc, Call().host("127.0.0.1:40123.evil.example").origin(none), 403, host},
      {"Host twice", Route::ipc, Call().repeated(), 400,
       "refused: a Host, Origin or token header came more than once"},

      {"page of another port", Route::ipc, Call().origin("http://127.0.0.1:40124"), 403, origin},
      {"opaque origin", Route::tray, Call().origin("null"), 403, origin},
      {"https", Route::ipc, Call().origin("https://127.0.0.1:40123"), 403, origin},
      {"other loopback name", Route::ipc, Call().origin("http://localhost:40123"), 403, origin},
      {"page file for another origin", Route::asset, Call().get().origin("null"), 403, origin},

      {"no secret", Route::ipc, Call().token(none), 403, token},
      {"events, no secret", Route::events, Call().get().token(none), 403, token},
      {"access, no secret", Route::access, Call().get().token(none).type(none), 403, token},
      {"access, another run's secret", Route::access, Call().get().token(kOtherSecret).type(none), 403, token},
      {"tray, no secret", Route::tray, Call().token(none), 403, token},
      {"window event, no secret", Route::window_event, Call().token(none), 403, token},
      {"unknown route, no secret", Route::unknown, Call().token(none), 403, token},
      {"one digit off", Route::ipc, Call().token(kOtherSecret), 403, token},
      {"prefix", Route::ipc, Call().token(std::string_view(kSecret).substr(0, 32)), 403, token},
      {"empty", Route::ipc, Call().token(""), 403, token},
      {"wrong header, right query", Route::ipc, Call().token(kOtherSecret).target(kIpcWithToken), 403, token},
      {"query key only", Route::ipc, Call().token(none).target("/ipc?token"), 403, token},

      {"text/plain", Route::ipc, Call().type("text/plain"), 415, type},
      {"form", Route::tray, Call().type("application/x-www-form-urlencoded"), 415, type},
      {"no type", Route::window_event, Call().type(none), 415, type},
      {"look-alike type", Route::ipc, Call().type("application/json-seq"), 415, type},
  };
  for (const auto& c : cases) {
    auto refusal = judge_request(c.call.facts, c.route, kPort, kSecret);
    if (c.status == 0) {
      // gtest evaluates a streamed message only when the expectation fails, so refusal->body is
      // read only when a refusal is present.
      EXPECT_FALSE(refusal) << c.what << ": " << refusal->body;
    } else if (!refusal) {
      ADD_FAILURE() << c.what << ": answered";
    } else {
      EXPECT_EQ(refusal->status, c.status) << c.what;
      // A refusal's body is a JSON object whose single "error" field holds the message.
      EXPECT_EQ(refusal->body, std::string(R"({"error":")") + c.error + "\"}") << c.what;
    }
  }
}

// Sixty-four lowercase hex digits are 256 bits. An empty secret matches nothing, not even itself,
// so an empty token can never pass against an empty expected value.
TEST(RequestGuard, SecretsAreFreshAndNeverEmptyMatches) {
  const std::string first = tessivane::app::make_secret();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(tessivane::app::make_secret(), first);
  EXPECT_TRUE(tessivane::app::secret_matches(first, first));
  EXPECT_FALSE(tessivane::app::secret_matches("", ""));
}

}  // namespace

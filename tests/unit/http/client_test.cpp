#include "http/client.h"

#include "loopback_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessivane::http {
namespace {

using fakes::HttpReply;
using fakes::HttpRequest;
using fakes::LoopbackServer;
using namespace std::chrono_literals;

// Every server here is created with port 0, so the URL must carry the port it actually bound; path
// is appended as given and must start with a slash.
std::string url(const LoopbackServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Sets only url and timeout and leaves every other Request field at its default; the 0ms default
// is passed through as it stands.
Request get(std::string address, std::chrono::milliseconds timeout = 0ms) {
  Request r;
  r.url = std::move(address);
  r.timeout = timeout;
  return r;
}

TEST(HttpClient, GetAnswersStatusReasonAndBody) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest& r) {
    // The handler gives an empty reason, yet the test expects the canonical phrase for 503, so
    // that phrase has to reach reply->reason by the client's own means.
    return HttpReply{r.target == "/x" ? 503 : 404, "", "{\"a\":1}"};
  });
  auto reply = perform({.url = url(server, "/x"), .timeout = 2s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->reason, "Service Unavailable");
  EXPECT_EQ(reply->body, "{\"a\":1}");
}

TEST(HttpClient, PostSendsMethodHeadersAndBodyThroughOneClient) {
  std::mutex m;
  std::vector<HttpRequest> seen;
  LoopbackServer server("127.0.0.1", 0, [&](const HttpRequest& r) {
    // The handler runs on the server's side while the test reads seen afterwards, so both take m.
    std::lock_guard lock(m);
    seen.push_back(r);
    return HttpReply{200, "Fine", "ok"};
  });
  // Both requests go through this one Client with its 2 s timeout; the first request names no
  // timeout of its own.
  auto client = Client::create(2s);
  ASSERT_TRUE(client);
  auto first = client->perform({.url = url(server, "/one")});
  Request post = get(url(server, "/two"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = std::string(2 << 20, 'x');  // large enough to tempt a 100-continue wait
  auto second = client->perform(post);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->reason, "Fine");
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/two");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  // An empty Expect header shows that no 100-continue was asked for, so the 2,097,152-byte body
  // went out without a pause for an interim reply.
  EXPECT_EQ(seen[1].header("Expect"), "");
  EXPECT_EQ(seen[1].body.size(), std::size_t{2 << 20});
}

TEST(HttpClient, TimeOutBeforeTheReplyIsNotAReceivedHead) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest&) {
    HttpReply r;
    r.delay = 1s;
    return r;
  });
  // The reply is held back 1 s while only 200 ms are allowed, so the failure comes before any head
  // and headers_received must stay false.
  auto reply = perform_detailed({.url = url(server, "/"), .timeout = 200ms});
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().headers_received);
  EXPECT_FALSE(reply.error().message.empty());
}

TEST(HttpClient, TimeOutWhileTheBodyArrivesKeepsTheStatus) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest&) {
    HttpReply r{503, "", std::string(100, 'b')};
    // The 503 head and 10 of the 100 body bytes arrive, then the reply stalls 1 s past the 300 ms
    // timeout; the failure must still report the status it saw.
    r.truncate_body_at = 10;
    r.stall = 1s;
    return r;
  });
  auto reply = perform_detailed({.url = url(server, "/"), .timeout = 300ms});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().headers_received);
  EXPECT_EQ(reply.error().status, 503);
}

TEST(HttpClient, HeadOnlyExchangeAnswersWithoutWaitingForTheBody) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest& r) {
    HttpReply reply{r.target == "/missing" ? 404 : 200, "", std::string(100, 'b')};
    reply.truncate_body_at = 0;
    reply.stall = 1500ms;
    return reply;
  });
  for (auto [path, status] : {std::pair{"/health", 200L}, std::pair{"/missing", 404L}}) {
    Request request = get(url(server, path), 1s);
    // The body is cut at 0 bytes and stalled 1.5 s while the timeout is 1 s, so a successful
    // answer shows the client stopped at the head instead of waiting.
    request.stop_after_head = true;
    auto reply = perform(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, "");
  }
}

TEST(HttpClient, BodyLimitEndsTheTransfer) {
  // 64 * 1024 = 65536, the figure the refusal message below names; /at-limit gets exactly that
  // many bytes and /over gets 8 << 20 = 8,388,608.
  constexpr std::size_t kLimit = 64 * 1024;
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest& r) {
    return HttpReply{200, "", std::string(r.target == "/at-limit" ? kLimit : 8 << 20, 'x')};
  });
  Request request = get(url(server, "/at-limit"), 5s);
  request.max_body = kLimit;
  auto whole = perform_detailed(request);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body.size(), kLimit);

  // Same limit, now against the 8 MiB body: it is refused after the head, with the status kept.
  request.url = url(server, "/over");
  auto over = perform_detailed(request);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().headers_received);
  EXPECT_EQ(over.error().status, 200);
  EXPECT_EQ(over.error().message, "reply body larger than 65536 bytes");
}

// Every request is bounded, the ones that name no bound too; a reply that announces more than
// its bound is refused once its head is in, without waiting for a body that never comes.
TEST(HttpClient, DefaultBoundRefusesAnAnnouncedLargerBodyAtOnce) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest& r) {
    HttpReply reply{200, "", std::string(r.target == "/fits" ? kDefaultMaxBody : kDefaultMaxBody + 1, 'x')};
    // Only the oversized path stalls: none of its body is sent and it waits 5 s, so a failure
    // inside the 4 s checked below can only come from judging the head.
    if (r.target != "/fits") reply.truncate_body_at = 0, reply.stall = 5s;
    return reply;
  });
  auto fits = perform_detailed(get(url(server, "/fits"), 10s));
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->body.size(), kDefaultMaxBody);

  const auto start = std::chrono::steady_clock::now();
  auto over = perform_detailed(get(url(server, "/over"), 10s));
  ASSERT_FALSE(over);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the stalled body is never awaited
  EXPECT_TRUE(over.error().headers_received);
  EXPECT_EQ(over.error().status, 200);
  EXPECT_EQ(over.error().message, body_too_large_text(kDefaultMaxBody));
  // HEAD is answered with the length a GET would get, and no body.
  Request head = get(url(server, "/over"), 10s);
  head.method = "HEAD";
  // A HEAD to the oversized path must succeed, so the large announced length is not held against a
  // reply that carries no body.
  auto headed = perform(head);
  ASSERT_TRUE(headed) << headed.error();
  EXPECT_EQ(headed->status, 200);
}

// What a head announces decides before any body: a length past the bound is refused, one past
// 64 bits too, while a reply that has no body by its status is answered whatever it announces.
TEST(HttpClient, AnnouncedLengthsAreJudgedByTheStatus) {
  struct Case {
    const char* target;
    int status;
    const char* length;
    bool answered;
  };
  // 204 and 304 announce 99999999999 bytes yet are answered, because their status allows no body;
  // the 23-digit length is larger than 2^64 - 1 (about 1.8e19) and is refused.
  const Case cases[] = {
      {"/no-content", 204, "99999999999", true},
      {"/not-modified", 304, "99999999999", true},
      {"/past-64-bits", 200, "99999999999999999999999", false},
      {"/within", 200, "", true},
  };
  LoopbackServer server("127.0.0.1", 0, [&](const HttpRequest& r) {
    for (const Case& c : cases)
      if (r.target == c.target) {
        HttpReply reply{c.status, "", c.status == 200 ? "tiny" : ""};
        reply.length = c.length;
        return reply;
      }
    return HttpReply{404, "", ""};
  });
  for (const Case& c : cases) {
    auto reply = perform_detailed(get(url(server, c.target), 5s));
    // Each case asserts separately and names its target, so a failure points at the case that
    // broke.
    ASSERT_EQ(reply.has_value(), c.answered) << c.target;
    if (reply) {
      EXPECT_EQ(reply->status, c.status) << c.target;
    } else {
      // The length that overflows 64 bits is reported with the same body-too-large text as any
      // length past the bound.
      EXPECT_EQ(reply.error().message, body_too_large_text(kDefaultMaxBody)) << c.target;
    }
  }
}

TEST(HttpClient, AHeaderLinePastTheLibrarysBoundIsNamedAsSuch) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest&) {
    HttpReply reply{200, "", "x"};
    // The value alone is one byte longer than kLibraryMaxHeaderLine, so this line is over the
    // bound however the header's name is counted.
    reply.extra_head = "X-Long: " + std::string(kLibraryMaxHeaderLine + 1, 'v') + "\r\n";
    return reply;
  });
  auto reply = perform_detailed(get(url(server, "/"), 5s));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().cause, Failure::Cause::head_too_large);
  EXPECT_TRUE(reply.error().message.starts_with("reply refused: a header line longer than 102400 bytes"))
      << reply.error().message;
}

// Redirects are followed only when asked, each held to the request's reach, and never more than asked.
TEST(HttpClient, RedirectsAreFollowedWithinTheirReachAndCount) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest& r) {
    if (r.target == "/end") return HttpReply{200, "", "there"};
    HttpReply hop{302, "", ""};
    // /hopN sends the client to /hop(N-1), and /hop0 sends it to /end, so /hop4 takes 5 redirects
    // (hop3, hop2, hop1, hop0, end) and /hop5 takes 6. Any other target except /away redirects
    // straight to /end.
    const int left = r.target.starts_with("/hop") ? std::stoi(r.target.substr(4)) : 0;
    hop.extra_head = "Location: " +
                     (r.target == "/away" ? std::string("http://192.0.2.1/x")
                      : left > 0          ? "/hop" + std::to_string(left - 1)
                                          : std::string("/end")) +
                     "\r\n";
    return hop;
  });
  Request request = get(url(server, "/hop4"), 5s);
  // With max_redirects left at its default the 302 itself comes back as the answer, not as a
  // failure.
  auto unfollowed = perform(request);
  ASSERT_TRUE(unfollowed) << unfollowed.error();
  EXPECT_EQ(unfollowed->status, 302);

  // Five redirects are allowed, which is exactly what /hop4 needs; /hop5's sixth is refused below.
  request.max_redirects = 5;
  request.reach = Reach::https_or_loopback_http;
  auto followed = perform(request);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "there");

  request.url = url(server, "/hop5");
  auto too_many = perform_detailed(request);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "more than 5 redirects");

  request.url = url(server, "/away");
  auto away = perform_detailed(request);
  ASSERT_FALSE(away);
  // /away redirects to a plain-http address that is not loopback, which
  // Reach::https_or_loopback_http refuses with its own cause.
  EXPECT_EQ(away.error().cause, Failure::Cause::refused_address);
  EXPECT_EQ(away.error().message,
            "the address http://192.0.2.1/x is plain http, which is accepted only on a loopback address");
}

TEST(HttpClient, LoopbackUrls) {
  // Any address in 127/8, [::1] and the bare name localhost count as loopback. Names that only
  // begin with 127 or localhost, a 127 address sitting in the path after a user@host, and a string
  // that is not a URL do not.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080/update.json", true},
      {"http://127.45.6.7/", true},
      {"https://[::1]:9/x", true},
      {"http://localhost/x", true},
      {"http://127.example.net/x", false},
      {"http://localhost.example.net/x", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://user@example.com/127.0.0.1", false},
      {"not a url", false},
  };
  for (auto [address, loopback] : cases) EXPECT_EQ(is_loopback_url(address), loopback) << address;
}

TEST(HttpClient, AbortFlagStopsTheTransfer) {
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest&) {
    HttpReply r;
    r.delay = 1500ms;
    return r;
  });
  // The flag is raised after 100 ms while the reply is held 1.5 s and the timeout is 10 s, so only
  // the abort can end the transfer this early.
  std::atomic<bool> abort{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    abort = true;
  });
  Request request = get(url(server, "/"), 10s);
  request.abort = &abort;
  auto reply = perform(request);
  // The join comes before any ASSERT, so an early return can never destroy a thread that is still
  // joinable, which would call std::terminate.
  setter.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "aborted");
}

TEST(HttpClient, RefusedConnectionIsDescribed) {
  std::uint16_t port;
  {
    LoopbackServer probe("127.0.0.1", 0, [](const HttpRequest&) { return HttpReply{}; });
    port = probe.port();
  }
  auto reply = perform(get("http://127.0.0.1:" + std::to_string(port) + "/", 2s));
  ASSERT_FALSE(reply);
  // The test requires only that the description names the port, not any fixed wording.
  EXPECT_NE(reply.error().find(std::to_string(port)), std::string::npos) << reply.error();
}

TEST(HttpClient, LoopbackAddressesBypassTheEnvironmentsProxy) {
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  LoopbackServer server("127.0.0.1", 0, [](const HttpRequest&) { return HttpReply{200, "", "direct"}; });
  auto reply = perform({.url = url(server, "/"), .timeout = 2s});
  // The variables are cleared before the ASSERT, so a failure cannot leave a proxy set for the
  // tests after this one.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "direct");
}

TEST(HttpClient, OnlyWebSchemesAreFetched) {
  auto reply = perform(get("file:///etc/hostname", 1s));
  EXPECT_FALSE(reply);
}

TEST(HttpClient, CanonicalReasonPhrases) {
  // 306 and 799 are three-digit values with no phrase of their own. -200 and the last case make
  // sure a value is not folded onto a known code by its sign or by being cut short.
  const std::pair<long, std::string_view> cases[] = {
      {503, "Service Unavailable"},
      {404, "Not Found"},
      {402, "Payment Required"},
      {407, "Proxy Authentication Required"},
      {412, "Precondition Failed"},
      {416, "Range Not Satisfiable"},
      {451, "Unavailable For Legal Reasons"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
      {799, "<unknown status code>"},
      {306, "<unknown status code>"},
      {-200, "<unknown status code>"},
      {4294967496, "<unknown status code>"},  // 200 once cut to 32 bits
  };
  for (auto [status, reason] : cases) EXPECT_EQ(canonical_reason(status), reason) << status;
}

}  // namespace
}  // namespace tessivane::http

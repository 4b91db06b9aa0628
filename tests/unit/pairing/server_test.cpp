#include "pairing/cleanup.h"

#include "pair_server_fixture.h"

#include <future>

namespace tessivane::pairing {
namespace {

using fakes::HttpReply;
using fakes::PhoneReply;
using namespace std::chrono_literals;

TEST_F(PairServer, PageAnswersInTheOrderOfItsChecks) {
  serve();
  // Before arm() there is no session, so even a well-formed link gets 404 with the no-session
  // page.
  EXPECT_EQ(get("/pair?s=" + nonce).status, 404) << "no session yet";
  EXPECT_EQ(get("/pair?s=" + nonce).body, error_page("No active pairing session."));
  arm();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The query is parsed first, and a missing or repeated `s` gets a plain-text 400. After that the
  // nonce must match exactly, so an empty, shortened or lengthened nonce gets 403. Extra query
  // keys such as `x` are ignored.
  const Case cases[] = {
      {"/pair", 400, "Failed to deserialize query string: missing field `s`"},
      {"/pair?s=a&s=b", 400, "Failed to deserialize query string: duplicate field `s`"},
      {"/pair?s=", 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce.substr(1), 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce + "0", 403, error_page("Invalid pairing link.")},
      {"/pair?s=" + nonce + "&x=1", 200, token_form_page(nonce)},
      {"/", 404, ""},
      {"/pair/", 404, ""},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  auto page = get("/pair?s=" + nonce);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(fakes::hidden_nonce(page.body), nonce);
  // Only the /pair path answers. HEAD gets 200 with an empty body, other methods get 405, and none
  // of these requests moves the session on from waiting_for_token.
  auto put = get("/pair?s=" + nonce, "PUT");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, "");
  auto head = get("/pair?s=" + nonce, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(status(), SessionStatus::waiting_for_token);
}

// Each refusal below must leave the session waiting for the token at generation 1, with no event
// sent to the shell.
TEST_F(PairServer, SubmitRefusalsChangeNothing) {
  serve();
  arm();
  const std::string malformed = error_page("Malformed bot token. Expected format: 123456789:AAH... (see @BotFather).");
  struct Case {
    std::string body;
    std::optional<std::string> type;
    int status;
    std::string reply;
  };
  // Content type is checked first (415), then the form is parsed (422), then the token's format,
  // and only then the nonce. So a malformed token with a wrong nonce gets 400, not 403. In form
  // encoding a leading + decodes to a space, so the last case's token is malformed even with the
  // right nonce.
  const Case cases[] = {
      {submit_body(), std::nullopt, 415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {R"({"nonce":"x"})", "application/json", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"", kForm, 422, "Failed to deserialize form body: missing field `nonce`"},
      {"nonce=" + nonce, kForm, 422, "Failed to deserialize form body: missing field `token`"},
      {submit_body() + "&nonce=x", kForm, 422, "Failed to deserialize form body: duplicate field `nonce`"},
      {"nonce=wrong&token=12:short", kForm, 400, malformed},
      {"nonce=wrong&token=" + kTestToken, kForm, 403, error_page("Invalid pairing link.")},
      {"nonce=" + nonce + "&token=+" + kTestToken, kForm, 400, malformed},
  };
  for (const auto& c : cases) {
    auto reply = post(c.body, c.type);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  // A body padded past 8000 bytes is refused with 413.
  auto large = post(submit_body() + "&pad=" + std::string(8000, 'x'));
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(status(), SessionStatus::waiting_for_token);
  EXPECT_EQ(read(&PairingRecord::session_generation), 1u);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(PairServer, AcceptedTokenGetsTheRedirectToTheBot) {
  serve();
  arm();
  // A charset parameter after the form type is accepted.
  auto reply = post(submit_body(), kForm + "; charset=UTF-8");
  ASSERT_EQ(reply.status, 200);
  auto param = read(&PairingRecord::session_id);
  ASSERT_TRUE(param);
  EXPECT_EQ(reply.body, token_received_page(settings, "tessivane_test_bot", *param));
  // The event carries only a masked token: its first six characters, an ellipsis, the colon, an
  // ellipsis and its last four.
  EXPECT_EQ(shell.wait_for("pair-token-received", 0ms)->payload.dump(),
            "{\"token_masked\":\"123456\u2026:\u20262345\"}");
  // On acceptance the stop signal is raised and the shutdown handle is taken out of the record.
  // The phase-1 timeout task is dropped and the worker task takes its place, and the generation
  // moves from 1 to 2.
  EXPECT_TRUE(stop.is_set());
  EXPECT_FALSE(state->with_lock([](const PairingRecord& r) { return r.server_shutdown.has_value(); }));
  EXPECT_FALSE(read(&PairingRecord::timeout_task));
  EXPECT_TRUE(read(&PairingRecord::worker_task));
  EXPECT_EQ(read(&PairingRecord::token), kTestToken);
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_EQ(read(&PairingRecord::session_generation), 2u);
  // A status of 0 means no answer came back at all.
  EXPECT_EQ(get("/pair?s=" + nonce).status, 0) << "the server stopped once the token was accepted";
}

// Two identical valid submits race on two connections. Exactly one wins with 200, the other gets
// 409, and the generation advances only once, to 2.
TEST_F(PairServer, TwoConcurrentSubmitsOneWins) {
  serve();
  arm();
  auto [a, b] = fakes::phone_post_twice(kHost, port, submit_body());
  std::vector<int> statuses = {a.status, b.status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  EXPECT_EQ((a.status == 409 ? a : b).body, error_page("Pairing session already completed."));
  EXPECT_EQ(read(&PairingRecord::session_generation), 2u);
}

// The submit waits for the worker's result, so a worker failure still answers 200, with the error
// page carrying the failure.
TEST_F(PairServer, WorkerFailureIsShownEscaped) {
  telegram.script("getMe", HttpReply{401, "", R"({"ok":false,"description":"<b>Unauthorized</b>"})"});
  serve();
  arm();
  auto reply = post(submit_body());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, error_page("Pairing failed: getMe: <b>Unauthorized</b> (check the bot token). Return to "
                                   "Tessivane on your computer to retry."));
  // The Telegram description reaches the page HTML-escaped, never as markup.
  EXPECT_NE(reply.body.find("getMe: &lt;b&gt;Unauthorized"), std::string::npos);
}

TEST_F(PairServer, CancelDuringTheWaitShowsTheCancellation) {
  // deleteWebhook is held 4 s so that the cancel lands while the submit is still waiting on the
  // worker.
  telegram.script("deleteWebhook", HttpReply{200, "", R"({"ok":true})", "application/json", 4s});
  serve();
  arm();
  // The post runs on its own thread because it blocks until the worker ends.
  auto reply = std::async(std::launch::async, [&] { return post(submit_body()); });
  ASSERT_TRUE(shell.wait_for("pair-token-received", 5s));
  runtime.block_on(cancel_session(deps, state));
  EXPECT_EQ(reply.get().body, error_page("Pairing was cancelled on your computer. Start a new pairing session from "
                                         "Tessivane to retry."));
}

TEST_F(PairServer, GracefulStopLetsTheRequestInProgressFinish) {
  // A 1 s delay on deleteWebhook keeps the submit in progress after the server has begun stopping.
  telegram.script("deleteWebhook", HttpReply{200, "", R"({"ok":true})", "application/json", 1s});
  serve();
  arm();
  testing::internal::CaptureStderr();
  int idle = fakes::connect_to(kHost, port);  // an idle connection does not hold the stop up
  auto reply = std::async(std::launch::async, [&] { return post(submit_body()); });
  ASSERT_TRUE(shell.wait_for("pair-token-received", 5s));
  EXPECT_TRUE(refuses_connections()) << "a stopped server accepts no connection";
  EXPECT_EQ(reply.get().status, 200);
  char byte;
  // The idle connection is closed rather than kept open, which recv shows by returning 0 or an
  // error.
  EXPECT_LE(::recv(idle, &byte, 1, 0), 0);
  ::close(idle);
  // The pause gives a late hard-stop line time to reach stderr, so that the empty check means none
  // was written.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PairServer, HardLimitEndsAHungShutdown) {
  testing::internal::CaptureStderr();
  // The argument to serve bounds the server's life. When that limit passes, the server is forced
  // down and logs one line.
  serve(1500ms);
  arm();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(refuses_connections());
  // The logged time is in whole seconds, so 1500 ms shows as 1s.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pairing] server hard-stopped after 1s (graceful shutdown hung)\n");
}

}  // namespace
}  // namespace tessivane::pairing

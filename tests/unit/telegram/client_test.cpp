/*
 * Checks the Telegram Bot API calls deleteWebhook, getMe, getUpdates and sendMessage against
 * FakeTelegram. The fake records each request it receives and answers with a scripted HttpReply
 * per method. Each test gets a fresh fixture whose Settings point telegram_api at the fake, makes
 * calls with the token, then inspects the outcome or fake.calls(). A failed outcome carries text
 * of the form "method: description", "method parse: ..." or "method request: ...", with the token
 * redacted. Other tests cover endless chunked trailers from FakeUpdateServer, body size bounds,
 * the long-poll client timeout and abort by flag.
 */
#include "telegram/client.h"

#include "fake_telegram.h"
#include "fake_update_server.h"
#include "http/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace tessivane::telegram {
namespace {

using fakes::FakeTelegram;
using fakes::HttpReply;
using namespace std::chrono_literals;

// Every recorded call is checked to carry this token exactly, and error texts are searched for it
// to show that it was redacted.
const std::string kToken = "123456789:AAHabcdefghijklmnopqrstuvwxyz012345";

class TelegramClient : public ::testing::Test {
 protected:
  TelegramClient() { settings.telegram_api = fake.endpoint(); }
  FakeTelegram fake;
  Settings settings;
};

// deleteWebhook is a POST with an empty body and no content type, and getMe is a GET. getUpdates
// passes offset (a negative one unchanged), timeout and allowed_updates as a percent-encoded JSON
// list. sendMessage posts JSON with a numeric chat_id and the text escaped as JSON, with non-ASCII
// left as raw UTF-8.
TEST_F(TelegramClient, SendsEachMethodInItsForm) {
  ASSERT_TRUE(delete_webhook(settings, kToken));
  ASSERT_TRUE(get_me(settings, kToken));
  fake.push_update({{"update_id", 5}});
  ASSERT_TRUE(get_updates(settings, kToken, -7, 30));
  ASSERT_TRUE(send_message(settings, kToken, -100200, "h\u00e9 \"q\""));

  // Calls are recorded in the order they arrived; the four calls above ran one after another, so
  // the indices match them.
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].http_method, "POST");
  EXPECT_EQ(calls[0].method, "deleteWebhook");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].content_type, "") << "no header of the panel's own";
  EXPECT_EQ(calls[1].http_method, "GET");
  EXPECT_EQ(calls[1].method, "getMe");
  EXPECT_EQ(calls[2].query, "offset=-7&timeout=30&allowed_updates=%5B%22message%22%5D");
  EXPECT_EQ(calls[3].http_method, "POST");
  EXPECT_EQ(calls[3].content_type, "application/json");
  EXPECT_EQ(calls[3].body, "{\"chat_id\":-100200,\"text\":\"h\u00e9 \\\"q\\\"\"}");
  for (const auto& call : calls) EXPECT_EQ(call.token, kToken);
}

// get_updates yields an outer success wrapping an inner list, and both are checked before
// indexing. The fake returns queued updates in the order they were pushed, whether raw or built by
// push_message with a sender id.
TEST_F(TelegramClient, UpdatesComeBackInReplyOrder) {
  fake.push_update({{"update_id", 7}});
  fake.push_message(55, "/start x");
  auto updates = get_updates(settings, kToken, 0, 1);
  ASSERT_TRUE(updates && *updates);
  ASSERT_EQ((*updates)->size(), 2u);
  EXPECT_EQ((**updates)[0].update_id, 7);
  EXPECT_EQ((**updates)[1].message->from->id, 55);
}

// A host that follows its reply with trailer lines without end (as the update stand-in streams
// them): the call ends as a reply that cannot be read, once the trailers pass the head bound.
TEST_F(TelegramClient, EndlessTrailersEndTheCall) {
  fakes::FakeUpdateServer host;
  host.serve_package_reply(fakes::StreamedPackage{.content_length = std::nullopt,
                                                  .bytes = 2,
                                                  .prefix = "{}",
                                                  .transfer_coding = "chunked",
                                                  .trailer_bytes = UINT64_MAX});
  Settings endless;
  endless.telegram_api = host.origin() + "/packages";
  auto me = get_me(endless, kToken);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), "getMe parse: error decoding response body");
  // Polls up to 500 times at 10 ms, about five seconds, and leaves early once the host sees no
  // open stream. The next check then proves the client closed the connection.
  for (int i = 0; i < 500 && host.open_package_streams() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host.open_package_streams(), 0u);
  // The client stops reading once the trailers pass http::kMaxHeadBytes, so the host cannot have
  // sent far beyond that bound.
  EXPECT_LE(host.package_bytes_sent(), http::kMaxHeadBytes + (std::uint64_t{16} << 20));  // socket buffers
}

// A refusal gives "method: " and Telegram's description; a 401 adds the token hint, and a missing
// description gives "unknown". A body that cannot be read whole, such as HTML, a cut body or JSON
// followed by a NUL, gives "method parse: error decoding response body". Scripting a method again
// replaces its reply for the next call.
TEST_F(TelegramClient, CallOutcomeTexts) {
  const std::string html = "<html>Bad Gateway</html>";
  fake.script("getMe", HttpReply{401, "", R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});
  EXPECT_EQ(get_me(settings, kToken).error(), "getMe: Unauthorized (check the bot token)");

  fake.script("sendMessage", HttpReply{400, "", R"({"ok":false})"});
  EXPECT_EQ(send_message(settings, kToken, 1, "x").error(), "sendMessage: unknown");

  fake.script("deleteWebhook", HttpReply{502, "", html, "text/html"});
  EXPECT_EQ(delete_webhook(settings, kToken).error(), "deleteWebhook parse: error decoding response body");

  HttpReply cut{200, "", R"({"ok":true,"result":[]})"};
  cut.truncate_body_at = 5;
  fake.script("getUpdates", cut);
  EXPECT_EQ(get_updates(settings, kToken, 0, 1).error(), "getUpdates parse: error decoding response body");

  using namespace std::string_literals;
  // The s suffix keeps the NUL and the junk after it in the string; a plain literal would end at
  // the NUL.
  fake.script("getUpdates", HttpReply{200, "", "{\"ok\":true,\"result\":[]}\0junk"s});
  EXPECT_EQ(get_updates(settings, kToken, 0, 1).error(), "getUpdates parse: error decoding response body");

  fake.script("getUpdates", HttpReply{409, "", R"({"ok":false,"description":"Conflict: terminated by other getUpdates"})"});
  EXPECT_EQ(get_updates(settings, kToken, 0, 1).error(), "getUpdates: Conflict: terminated by other getUpdates");
}

// Oversized bodies are refused as unreadable even when they are valid JSON. This covers an update
// list grown past 8 MiB, and a getMe body with more leading spaces than kMaxReplyBody.
TEST_F(TelegramClient, OversizedReplyIsUnreadable) {
  std::string huge = R"({"ok":true,"result":[)";
  while (huge.size() < (8u << 20)) huge += R"({"update_id":1},)";
  huge += R"({"update_id":2}]})";
  fake.script("getUpdates", HttpReply{200, "", huge});
  auto updates = get_updates(settings, kToken, 0, 1);
  ASSERT_FALSE(updates);
  EXPECT_EQ(updates.error(), "getUpdates parse: error decoding response body");

  fake.script("getMe", HttpReply{200, "", std::string(kMaxReplyBody + 1, ' ') + R"({"ok":true})"});
  auto bot = get_me(settings, kToken);
  ASSERT_FALSE(bot);
  EXPECT_EQ(bot.error(), "getMe parse: error decoding response body");
}

// delete_webhook succeeds on any readable ok reply. Its inner value is the boolean result, which
// tests false when the result key is missing; a false or object result still counts as success.
TEST_F(TelegramClient, WebhookSucceedsWhateverItsResult) {
  fake.script("deleteWebhook", HttpReply{200, "", R"({"ok":true})"});
  auto bare = delete_webhook(settings, kToken);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(*bare);
  fake.script("deleteWebhook", HttpReply{200, "", R"({"ok":true,"result":false,"description":"Webhook is already deleted"})"});
  EXPECT_TRUE(delete_webhook(settings, kToken));
  fake.script("deleteWebhook", HttpReply{200, "", R"({"ok":true,"result":{"deleted":1}})"});
  EXPECT_TRUE(delete_webhook(settings, kToken));
}

// Transport failures quote the full request address with the token replaced by
// <REDACTED_BOT_TOKEN>. A token holding a space makes a URL that cannot be built, reported as a
// builder error.
TEST_F(TelegramClient, TransportFailuresNameTheRedactedAddress) {
  settings.telegram_api = "http://127.0.0.1:1";
  EXPECT_EQ(get_updates(settings, kToken, 3, 2).error(),
            "getUpdates request: error sending request for url (http://127.0.0.1:1/bot<REDACTED_BOT_TOKEN>/"
            "getUpdates?offset=3&timeout=2&allowed_updates=%5B%22message%22%5D)");
  EXPECT_EQ(get_me(settings, "1 2").error(), "getMe request: builder error");
}

// The fake holds its reply 7 s while the poll asks for 1 s. The client's own timeout, five seconds
// past the poll, ends the call first with a request error that omits the token. The 5.5 s lower
// bound shows the client did not give up at the poll time alone.
TEST_F(TelegramClient, LongPollClientWaitsFiveSecondsBeyondThePoll) {
  fake.script("getUpdates", HttpReply{200, "", R"({"ok":true,"result":[]})", "application/json", 7s});
  auto started = std::chrono::steady_clock::now();
  auto outcome = get_updates(settings, kToken, 0, 1);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("getUpdates request: error sending request for url (")) << outcome.error();
  EXPECT_EQ(outcome.error().find(kToken), std::string::npos);
  EXPECT_GE(waited, 5500ms);
}

TEST_F(TelegramClient, AbortCutsALongPollShort) {
  std::atomic<bool> abort{false};
  // The flag is set only after the fake has seen the poll, so the abort interrupts a call in
  // flight rather than one not yet sent.
  std::thread aborter([&] {
    fake.wait_for_calls("getUpdates", 1, 5s);
    std::this_thread::sleep_for(200ms);
    abort = true;
  });
  auto outcome = get_updates(settings, kToken, 0, 30, &abort);
  // Joined before the checks, so the thread never outlives abort, which it holds by reference.
  aborter.join();
  EXPECT_FALSE(outcome);
  // The stand-in sees its client go away instead of answering 30 s later.
  EXPECT_TRUE(fake.wait_no_open_polls(3s));
  EXPECT_EQ(fake.abandoned_polls(), 1u);
}

}  // namespace
}  // namespace tessivane::telegram

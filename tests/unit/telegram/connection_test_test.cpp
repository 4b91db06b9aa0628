/*
 * Tests the Telegram connection check. It calls getMe with the token, then parses the chat id and
 * sends a fixed test message, returning a TelegramTestResult of success, bot name and message. The
 * fixture points Settings at a FakeTelegram, and run() also checks that the message never contains
 * the token. Cases fix the order of checks (token before chat id), the exact text of each failure
 * and redaction of the token from Telegram descriptions and addresses. They also cover the
 * refusals when every network slot of runtime::Runtime is taken, and the JSON key order of the
 * result.
 */
#include "telegram/connection_test.h"
#include "telegram/client.h"

#include "fake_telegram.h"
#include "silent_host.h"

#include <gtest/gtest.h>

namespace tessivane::telegram {
namespace {

using fakes::FakeTelegram;
using fakes::HttpReply;
using namespace std::chrono_literals;

const std::string kToken = "987654321:AAHabcdefghijklmnopqrstuvwxyz012345";
const std::string kNoReadable = "error decoding response body";

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() { settings.telegram_api = fake.endpoint(); }
  TelegramTestResult run(const std::string& chat_id, const std::string& token = kToken) {
    auto result = run_connection_test(settings, token, chat_id);
    // find of an empty string always matches at position 0, so for an empty token a different
    // needle is searched instead.
    EXPECT_EQ(result.message.find(token.empty() ? "\x01" : token), std::string::npos) << result.message;
    return result;
  }
  FakeTelegram fake;
  Settings settings;
};

// The chat id is trimmed of white space and may carry one plus sign. getMe comes first, and
// sendMessage carries the parsed number and the fixed text. The bot name is the username the fake
// reports.
TEST_F(ConnectionTest, SendsTheTestMessageToTheTrimmedChatId) {
  auto result = run(" \t+42\n");
  EXPECT_EQ(result, (TelegramTestResult{true, "tessivane_test_bot", "Connection successful \u2014 test message sent."}));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "getMe");
  EXPECT_EQ(calls[1].body, "{\"chat_id\":42,\"text\":\"\u2705 Tessivane connection test successful.\"}");
}

// A getMe failure decides the outcome even though the chat id is bad too. Unreadable bodies give
// "Invalid response from Telegram": HTML, a bot record lacking first_name, an oversized body or a
// trailing NUL. A readable refusal gives "Invalid bot token: " and its description, empty when
// there is none. ok with no result gives "No bot info returned".
TEST_F(ConnectionTest, FailuresBeforeTheBotIsKnown) {
  struct Case {
    HttpReply get_me;
    std::string message;
  };
  const Case cases[] = {
      {HttpReply{502, "", "<html>down</html>", "text/html"}, "Invalid response from Telegram: " + kNoReadable},
      {HttpReply{200, "", R"({"ok":true,"result":{"id":1,"is_bot":true,"username":"x"}})"},
       "Invalid response from Telegram: " + kNoReadable},
      {HttpReply{401, "", R"({"ok":false,"error_code":401})"}, "Invalid bot token: "},
      {HttpReply{401, "", R"({"ok":false,"description":"Unauthorized"})"}, "Invalid bot token: Unauthorized"},
      {HttpReply{200, "", R"({"ok":true})"}, "No bot info returned"},
      {HttpReply{200, "", std::string(kMaxReplyBody, ' ') + R"({"ok":true})"}, "Invalid response from Telegram: " + kNoReadable},
      {HttpReply{401, "", std::string(R"({"ok":false,"description":"Unauthorized"})") + '\0'},
       "Invalid response from Telegram: " + kNoReadable},
  };
  for (const auto& c : cases) {
    fake.script("getMe", c.get_me);
    // A bad chat id too: the token's outcome comes first.
    EXPECT_EQ(run("not a number"), (TelegramTestResult{false, std::nullopt, c.message}));
  }
  // None of the cases reached the send step.
  EXPECT_EQ(fake.count("sendMessage"), 0u);
}

TEST_F(ConnectionTest, TheTokenNeverComesBack) {
  // Telegram repeating the token in its refusals, and an address that holds it.
  struct Case {
    std::optional<HttpReply> get_me, send;
    std::string api;
    TelegramTestResult expected;
  };
  // Telegram may echo the token in descriptions, and transport errors quote an address that holds
  // it. Each text must show <REDACTED_BOT_TOKEN> in every place, twice when the token appears
  // twice.
  const std::string echo = R"({"ok":false,"description":"Unauthorized token )" + kToken + R"("})";
  const std::string unknown_chat = R"({"ok":false,"description":"Bad Request: chat not found for )" + kToken + R"("})";
  const std::string refused = R"({"ok":false,"description":"Bad Request: )" + kToken + " " + kToken + R"("})";
  const std::string bot = "tessivane_test_bot";
  const Case cases[] = {
      {HttpReply{401, "", echo}, std::nullopt, "",
       {false, std::nullopt, "Invalid bot token: Unauthorized token <REDACTED_BOT_TOKEN>"}},
      {std::nullopt, HttpReply{400, "", unknown_chat}, "",
       {false, bot, "Bot token valid, but chat_id 42 not reachable: Bad Request: chat not found for "
                    "<REDACTED_BOT_TOKEN>. You must send /start to your bot in Telegram first."}},
      {std::nullopt, HttpReply{400, "", refused}, "",
       {false, bot, "Bot token valid, but chat_id test failed: Bad Request: <REDACTED_BOT_TOKEN> <REDACTED_BOT_TOKEN>"}},
      {std::nullopt, std::nullopt, "http://127.0.0.1:1",
       {false, std::nullopt, "Failed to connect to Telegram API: error sending request for url "
                             "(http://127.0.0.1:1/bot<REDACTED_BOT_TOKEN>/getMe)"}},
  };
  for (const auto& c : cases) {
    // A fresh fake per case keeps one case's scripts from reaching the next; an unscripted getMe
    // gets the fake's default bot.
    FakeTelegram telegram;
    if (c.get_me) telegram.script("getMe", *c.get_me);
    if (c.send) telegram.script("sendMessage", *c.send);
    // An empty api means this case's fake; otherwise the given address, where the first call fails
    // to connect.
    settings.telegram_api = c.api.empty() ? telegram.endpoint() : c.api;
    EXPECT_EQ(run("42"), c.expected);  // run() also checks that the token is absent
  }
}

// Chat ids that are empty, blank, beyond int64, spaced, hexadecimal or a bare plus all give the
// invalid chat_id text, quoting the input untrimmed. success is false but bot_name is set, because
// getMe already succeeded. A negative 13-digit id is accepted.
TEST_F(ConnectionTest, ChatIdsThatAreNotSigned64BitIntegers) {
  for (std::string chat : {"", "  ", "12345678901234567890", "4 2", "0x10", "+"}) {
    EXPECT_EQ(run(chat), (TelegramTestResult{false, "tessivane_test_bot",
                                             "Invalid chat_id '" + chat + "' \u2014 must be a numeric Telegram user ID."}));
  }
  EXPECT_TRUE(run("-1001234567890").success);
}

// Send failures after a good getMe. Status 0 ends in a transport error naming the redacted address
// and the @username. An unreadable body, such as a 500 text page or a string holding a NUL, gives
// the invalid response text. Only the exact lowercase "chat not found" gets the /start hint,
// quoting the chat id as given, space included. Other refusals, with or without a description, get
// the generic text.
TEST_F(ConnectionTest, FailuresOfTheTestMessage) {
  struct Case {
    HttpReply send;
    std::string message;
  };
  // The address as transport errors show it: the fake's endpoint with the token redacted.
  const std::string address = fake.endpoint() + "/bot<REDACTED_BOT_TOKEN>/sendMessage";
  const Case cases[] = {
      {HttpReply{0, "", ""},
       "Bot token valid (@tessivane_test_bot), but failed to send message: error sending request for url (" + address + ")"},
      {HttpReply{500, "", "oops", "text/plain"}, "Invalid response when sending message: " + kNoReadable},
      {HttpReply{400, "", R"({"ok":false,"description":"Bad Request: chat not found"})"},
       "Bot token valid, but chat_id  42 not reachable: Bad Request: chat not found. You must send /start to your bot "
       "in Telegram first."},
      {HttpReply{400, "", R"({"ok":false,"description":"Bad Request: Chat Not Found"})"},
       "Bot token valid, but chat_id test failed: Bad Request: Chat Not Found"},
      {HttpReply{403, "", R"({"ok":false})"}, "Bot token valid, but chat_id test failed: "},
      {HttpReply{200, "", std::string("{\"ok\":true,\"result\":\"\0\"}", 24)},
       "Invalid response when sending message: " + kNoReadable},
  };
  for (const auto& c : cases) {
    fake.script("sendMessage", c.send);
    EXPECT_EQ(run(" 42"), (TelegramTestResult{false, "tessivane_test_bot", c.message}));
  }
  // Once sendMessage answers ok the same chat id passes, so the failures above came from the
  // scripted replies.
  fake.script("sendMessage", HttpReply{200, "", R"({"ok":true})"});
  EXPECT_TRUE(run("42").success);
}

// Without a username the result's bot_name is "Bot", and the send failure text shows an empty name
// after @.
TEST_F(ConnectionTest, BotWithoutUserNameGoesByItsFirstName) {
  fake.set_bot_username(std::nullopt);
  fake.script("sendMessage", HttpReply{0, "", ""});
  auto result = run("42");
  EXPECT_EQ(result.bot_name, "Bot");
  EXPECT_TRUE(result.message.starts_with("Bot token valid (@), but failed to send message: ")) << result.message;
}

// An empty token is not refused locally: getMe is still sent with it, and Telegram's description
// becomes the invalid token text.
TEST_F(ConnectionTest, EmptyTokenIsAskedAbout) {
  fake.script("getMe", HttpReply{404, "", R"({"ok":false,"description":"Not Found"})"});
  EXPECT_EQ(run("42", "").message, "Invalid bot token: Not Found");
  EXPECT_EQ(fake.calls().at(0).token, "");
}

// Every network slot held by a test stalled on a host that never answers: a refused call had no
// client, in the texts of both the connection test and the call-outcome rule.
TEST(FullNetworkPool, RefusedCallsFailAsClientsThatCannotBeBuilt) {
  // Every one of runtime::kNetworkSlots is first filled by a connection test stalled on
  // SilentHost. The assert below waits until the host has accepted them all, so no slot is free
  // when the further calls run.
  FakeTelegram fake;
  runtime::Runtime rt;
  test::SilentHost silent;  // after the runtime: closed first, which ends the stalled calls
  Settings stalled;
  stalled.telegram_api = silent.url();
  std::vector<runtime::JoinHandle<TelegramTestResult>> held;
  for (unsigned i = 0; i < runtime::kNetworkSlots; ++i)
    held.push_back(rt.spawn_with_handle(test_connection(rt, stalled, kToken, "42")));
  ASSERT_TRUE(silent.wait_accepted(runtime::kNetworkSlots, 20s)) << "stalled calls: " << silent.accepted();

  Settings settings;
  settings.telegram_api = fake.endpoint();
  // With no free slot, test_connection returns a failed result saying the client could not be
  // created. send_telegram_message returns an error naming the client build. Neither reaches the
  // fake.
  auto tested = rt.block_on(test_connection(rt, settings, kToken, "42"));
  ASSERT_TRUE(tested);
  EXPECT_EQ(*tested, (TelegramTestResult{false, std::nullopt,
                                         "Failed to create HTTP client: too many network requests in progress"}));
  auto sent = rt.block_on(send_telegram_message(rt, settings, kToken, 42, "x"));
  // block_on succeeds and yields the send's own outcome, which must hold an error.
  ASSERT_TRUE(sent && !*sent);
  EXPECT_EQ(sent->error(), "HTTP client build: too many network requests in progress");
  EXPECT_EQ(fake.calls().size(), 0u) << "a refused call reached Telegram";

  // Closing the silent host ends the stalled calls; each must finish within 15 s with a connect
  // failure.
  silent.close();
  for (auto& call : held) {
    auto ended = call.join_blocking(15s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE((*ended)->message.starts_with("Failed to connect to Telegram API: ")) << (*ended)->message;
  }
}

// Key order is success, bot_name, message, with null for an absent bot name, as compared on the
// dumped text.
TEST(ConnectionTestAnswer, KeysInTheirOrder) {
  EXPECT_EQ(to_json(TelegramTestResult{false, std::nullopt, "m"}).dump(),
            R"({"success":false,"bot_name":null,"message":"m"})");
  EXPECT_EQ(to_json(TelegramTestResult{true, "b", "m"}).dump(), R"({"success":true,"bot_name":"b","message":"m"})");
}

}  // namespace
}  // namespace tessivane::telegram

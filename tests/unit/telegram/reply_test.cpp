/*
 * Tests the readers that turn Telegram reply bodies into typed envelopes. Each body must be
 * exactly one JSON object with a boolean "ok", an optional description and a result whose shape
 * depends on the method. A parameterised table runs bool adapters over the getUpdates and
 * deleteWebhook readers to show what is accepted or refused. Further tests check raw NUL bytes
 * against all five readers, the values read, the two getMe views, redact_token and
 * parse_telegram_id.
 */
#include "telegram/client.h"
#include "telegram/reply.h"

#include <gtest/gtest.h>

namespace tessivane::telegram {
namespace {

using Reader = bool (*)(std::string_view body);
// The adapters reduce a reader to whether it accepted the body, so one table can mix cases for
// either reader through a Reader pointer.
bool updates(std::string_view body) { return read_get_updates_reply(body).has_value(); }
bool webhook(std::string_view body) { return read_delete_webhook_reply(body).has_value(); }

struct ReadableCase {
  const char* name;
  std::string body;
  bool readable;
  // Cases that name no reader test getUpdates; the webhook cases set their reader explicitly.
  Reader read = updates;
  // gtest prints parameters through PrintTo. Only the first 200 bytes are shown, so the large
  // generated cases stay legible in failure output.
  friend void PrintTo(const ReadableCase& c, std::ostream* os) {
    *os << (c.body.size() > 200 ? c.body.substr(0, 200) + "..." : c.body);
  }
};

// A getUpdates answer as a busy chat gives it: each update holds a few levels of records.
std::string many_updates(int count) {
  // Ids run from 1 to count, with a comma before every update but the first.
  std::string body = R"({"ok":true,"result":[)";
  for (int i = 1; i <= count; ++i)
    body += (i > 1 ? "," : "") + std::string(R"({"update_id":)") + std::to_string(i) +
            R"(,"message":{"message_id":7,"chat":{"id":42,"type":"private"},"from":{"id":5,"is_bot":false},)"
            R"("text":"/start","entities":[{"offset":0,"length":6,"type":"bot_command"}]}})";
  return body + "]}";
}

class ReplyReading : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReplyReading, ReadsOrRefusesTheWholeReply) {
  EXPECT_EQ(GetParam().read(GetParam().body), GetParam().readable) << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReading,
    ::testing::Values(
        ReadableCase{"EmptyList", R"({"ok":true,"result":[]})", true},
        ReadableCase{"WhitespaceAround", " \t\r\n{\"ok\":true}\n ", true},
        ReadableCase{"UnknownKeysAnywhere",
                     R"({"ok":true,"x":{"deep":[1,{"a":null}]},"result":[{"update_id":1,"edited":{},)"
                     R"("message":{"chat":{"id":1},"text":"hi","from":{"id":5,"is_bot":false}}}]})",
                     true},
        ReadableCase{"ManyUpdates", many_updates(60), true},
        ReadableCase{"UpdateWithoutMessage", R"({"ok":true,"result":[{"update_id":1}]})", true},
        ReadableCase{"MessageWithoutTextOrFrom", R"({"ok":true,"result":[{"update_id":1,"message":{}}]})", true},
        ReadableCase{"NullResultAndDescription", R"({"ok":true,"result":null,"description":null})", true},
        ReadableCase{"UnknownKeyTwice", R"({"ok":true,"z":1,"z":2})", true},
        ReadableCase{"HtmlPage", "<html><body>502 Bad Gateway</body></html>", false},
        ReadableCase{"Empty", "", false},
        ReadableCase{"NoOk", R"({"result":[]})", false},
        ReadableCase{"OkTwice", R"({"ok":true,"ok":true})", false},
        ReadableCase{"OkAsString", R"({"ok":"true"})", false},
        ReadableCase{"OkNull", R"({"ok":null})", false},
        ReadableCase{"TrailingText", R"({"ok":true} x)", false},
        ReadableCase{"TwoValues", R"({"ok":true}{"ok":true})", false},
        ReadableCase{"NotAnObject", R"([true])", false},
        ReadableCase{"FractionalUpdateId", R"({"ok":true,"result":[{"update_id":5.0}]})", false},
        ReadableCase{"ExponentUpdateId", R"({"ok":true,"result":[{"update_id":5e0}]})", false},
        ReadableCase{"UpdateIdOutOfRange", R"({"ok":true,"result":[{"update_id":9223372036854775808}]})", false},
        ReadableCase{"SenderIdAsString",
                     R"({"ok":true,"result":[{"update_id":1,"message":{"from":{"id":"5"}}}]})", false},
        ReadableCase{"SenderWithoutId", R"({"ok":true,"result":[{"update_id":1,"message":{"from":{}}}]})", false},
        ReadableCase{"OneBadUpdateAmongGood",
                     R"({"ok":true,"result":[{"update_id":1},{"update_id":"2"}]})", false},
        ReadableCase{"RepeatedFieldInsideRecord",
                     R"({"ok":true,"result":[{"update_id":1,"update_id":2}]})", false},
        ReadableCase{"ResultNotAList", R"({"ok":true,"result":{}})", false},
        ReadableCase{"DescriptionNotAString", R"({"ok":false,"description":5})", false},
        ReadableCase{"EscapedKeyIsTheSameKey", R"({"ok":true,"\u006fk":true})", false},
        ReadableCase{"DeepNesting", (std::string(R"({"ok":true,"x":)") + std::string(200, '[') +
                                     std::string(200, ']') + "}"),
                     false},
        ReadableCase{"ByteOrderMark", "\xEF\xBB\xBF{\"ok\":true,\"result\":[]}", false},
        ReadableCase{"ByteOrderMarkAfterWhitespace", " \xEF\xBB\xBF{\"ok\":true}", false},
        ReadableCase{"InvalidUtf8InString", "{\"ok\":false,\"description\":\"\xC3\"}", false},
        ReadableCase{"WebhookBooleanResult", R"({"ok":true,"result":true})", true, webhook},
        ReadableCase{"WebhookNumberResult", R"({"ok":true,"result":5})", true, webhook},
        ReadableCase{"WebhookStringResult", R"({"ok":true,"result":"yes"})", true, webhook},
        ReadableCase{"WebhookObjectResult", R"({"ok":true,"result":{"a":[1,{"b":null}],"a":2}})", true, webhook},
        ReadableCase{"WebhookOkOnly", R"({"ok":true})", true, webhook},
        ReadableCase{"WebhookMalformedResult", R"({"ok":true,"result":[1,]})", false, webhook},
        ReadableCase{"WebhookByteOrderMark", "\xEF\xBB\xBF{\"ok\":true}", false, webhook}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON lexer takes a raw NUL for the end of its input; no JSON text holds one, so every
// reader must refuse it wherever it stands.
TEST(TelegramReplies, RawNulMakesEveryReaderRefuse) {
  using namespace std::string_literals;
  // Captureless lambdas convert to the Reader function pointer, so all five readers share one
  // array.
  const Reader readers[] = {
      updates,
      webhook,
      [](std::string_view b) { return read_get_me_reply(b).has_value(); },
      [](std::string_view b) { return read_send_message_reply(b).has_value(); },
      [](std::string_view b) { return read_bot_user_reply(b).has_value(); },
  };
  // The s suffix keeps every byte after a NUL. The NUL sits after the value, inside a string,
  // between values and at the start.
  const std::string bodies[] = {
      "{\"ok\":true}\0"s,
      "{\"ok\":true}\0junk"s,
      "{\"ok\":true} \0 {\"ok\":false}"s,
      "{\"ok\":false,\"description\":\"a\0b\"}"s,
      "{\"ok\":true,\"x\":\"\0\"}"s,
      "\0"s,
      "\0{\"ok\":true}"s,
  };
  for (std::size_t r = 0; r < std::size(readers); ++r) {
    // Without the NUL the same envelope reads, so only the NUL can make it fail.
    EXPECT_TRUE(readers[r](R"({"ok":true})")) << "reader " << r;
    for (const auto& body : bodies) EXPECT_FALSE(readers[r](body)) << "reader " << r << ": " << body;
  }
  // The getUpdates reader is also checked directly, with a list result before the NUL.
  auto list = read_get_updates_reply("{\"ok\":true,\"result\":[]}\0junk"s);
  EXPECT_FALSE(list) << "a NUL after the value read as an empty update list";
}

TEST(TelegramReplies, ReadsTheFieldsThatMatter) {
  auto updates = read_get_updates_reply(
      R"({"ok":true,"result":[{"update_id":-3,"message":{"text":"/start \u0041b","from":{"id":9223372036854775807}}},)"
      R"({"update_id":8}]})");
  ASSERT_TRUE(updates);
  ASSERT_EQ(updates->result->size(), 2u);
  const TgUpdate& first = (*updates->result)[0];
  EXPECT_EQ(first.update_id, -3);
  EXPECT_EQ(*first.message->text, "/start Ab");
  EXPECT_EQ(first.message->from->id, 9223372036854775807);
  EXPECT_FALSE((*updates->result)[1].message);

  auto refused = read_get_me_reply(R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(*refused->description, "Unauthorized");
}

// The getMe reader needs no first_name and leaves username empty when it is missing. The bot user
// reader needs first_name and also allows no username. So a body with a username but no first_name
// reads only with the first.
TEST(TelegramReplies, GetMeWithoutUsernameDiffersBetweenTheTwoViews) {
  const char* body = R"({"ok":true,"result":{"id":1,"is_bot":true,"first_name":"A"}})";
  auto worker_view = read_get_me_reply(body);
  ASSERT_TRUE(worker_view && worker_view->result);
  EXPECT_FALSE(worker_view->result->username);
  auto test_view = read_bot_user_reply(body);
  ASSERT_TRUE(test_view && test_view->result);
  EXPECT_EQ(test_view->result->first_name, "A");
  EXPECT_FALSE(test_view->result->username);

  const char* nameless = R"({"ok":true,"result":{"id":1,"is_bot":true,"username":"b"}})";
  EXPECT_TRUE(read_get_me_reply(nameless));
  EXPECT_FALSE(read_bot_user_reply(nameless));
}

// The webhook reader keeps a boolean result and leaves result empty for any other type, while
// still accepting the reply. The sendMessage reader accepts any result, even one with repeated
// keys or a fraction.
TEST(TelegramReplies, WebhookAndMessageResults) {
  auto webhook_reply = read_delete_webhook_reply(R"({"ok":true,"result":{"x":1}})");
  ASSERT_TRUE(webhook_reply);
  EXPECT_TRUE(webhook_reply->ok);
  EXPECT_FALSE(webhook_reply->result);
  EXPECT_EQ(read_delete_webhook_reply(R"({"ok":true,"result":false})")->result, false);
  EXPECT_TRUE(read_send_message_reply(R"({"ok":true,"result":{"anything":[1,2,{"k":"v","k":"w"}]}})"));
  EXPECT_TRUE(read_send_message_reply(R"({"ok":true,"result":3.5})"));
}

// Replacement runs left to right without overlap: in "aaa" the token "aa" is replaced once and the
// last "a" stays. Every occurrence is replaced, and an empty token leaves the text unchanged.
TEST(RedactToken, ReplacesEveryOccurrence) {
  struct Case {
    std::string text, token, expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "<REDACTED_BOT_TOKEN>a"},
      {"x 1:AB y 1:AB", "1:AB", "x <REDACTED_BOT_TOKEN> y <REDACTED_BOT_TOKEN>"},
      {"http://h/bot1:AB/getMe", "1:AB", "http://h/bot<REDACTED_BOT_TOKEN>/getMe"},
      {"nothing here", "1:AB", "nothing here"},
      {"keep 1:AB", "", "keep 1:AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_token(c.text, c.token), c.expected) << c.text;
}

// Signed decimal only: one optional sign and the full int64 range, with overflow refused. No white
// space, hexadecimal prefix or double sign is allowed. Unlike parse_pid, a leading space is
// rejected here.
TEST(TelegramIds, ParsesSignedDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4 2", std::nullopt},
      {" 42", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_telegram_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace tessivane::telegram

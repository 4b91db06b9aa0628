// The rule by which every reply of another program is read as JSON.
#include "core/json_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivane::json {
namespace {

using namespace std::string_literals;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A list of `count` values each `depth` deep: many containers, little nesting.
std::string wide(std::size_t count, std::size_t depth) {
  std::string body = "[";
  for (std::size_t i = 0; i < count; ++i) body += (i ? "," : "") + nested(depth);
  return body + "]";
}

TEST(JsonReply, AValueReadsAsTheLibraryReadsIt) {
  const std::string bodies[] = {
      R"({"a":[1,-2,3.5,1e3,18446744073709551615,true,null,"\u00e9\ud83d\ude00"],"b":{"c":[[],[{}]],"d":{}}})",
      R"( [ "x" , [ [ 1 ] , { "k" : [ 2 ] } ] ] )",
      "\t\"text\"\r\n",
      "0",
      R"({"k":1,"k":2})",  // the last of a repeated key
      nested(kMaxReplyDepth),
      // The bound is on nesting, not on how many containers a reply holds.
      wide(kMaxReplyDepth * 4, kMaxReplyDepth - 1),
  };
  for (const std::string& body : bodies) {
    auto read = parse_reply(body);
    ASSERT_TRUE(read) << body;
    EXPECT_EQ(*read, nlohmann::json::parse(body)) << body;
    EXPECT_EQ(read->dump(), nlohmann::json::parse(body).dump()) << "number kinds of " << body;
  }
}

TEST(JsonReply, WhatTheLibraryAloneWouldAcceptIsRefused) {
  struct Case {
    std::string refused;
    std::string sound;  // the same without the fault, which reads
  } cases[] = {
      {"{\"version\":\"9.9\"}\0junk"s, R"({"version":"9.9"})"},
      {"{\"version\":\"9.9\"}\0"s, R"({"version":"9.9"})"},
      {"{\"version\":\"9.9\"} \0 {}"s, R"({"version":"9.9"} )"},
      {"{\"version\":\"a\0b\"}"s, R"({"version":"ab"})"},
      {"\0{}"s, "{}"},
      {"\xEF\xBB\xBF{\"version\":\"9.9\"}", R"({"version":"9.9"})"},
      {nested(kMaxReplyDepth + 1), nested(kMaxReplyDepth)},
      {"[" + wide(kMaxReplyDepth, 2) + "," + nested(kMaxReplyDepth) + "]",
       "[" + wide(kMaxReplyDepth, 2) + "," + nested(kMaxReplyDepth - 1) + "]"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_reply(c.refused)) << testing::PrintToString(c.refused);
    EXPECT_TRUE(parse_reply(c.sound)) << testing::PrintToString(c.sound);
  }
}

TEST(JsonReply, WhatIsNotOneValueIsRefused) {
  for (const char* body : {"", " ", "not json", "{\"a\":1} x", "{}{}", "[1,]", "{\"a\":\"\xC3\"}", "\"\\ud800\""})
    EXPECT_FALSE(parse_reply(body)) << testing::PrintToString(body);
}

}  // namespace
}  // namespace tessivane::json

// Pure parts of service control: PID text, the start-up failure diagnosis, the status record.
#include "core/text.h"
#include "service/diagnosis.h"
#include "service/paths.h"
#include "service/status.h"

#include <gtest/gtest.h>

namespace tessivane::service {
namespace {

// Each case gives either the PID or the exact error text, compared verbatim, so rewording an error
// breaks this test. Surrounding white space is dropped and one leading plus is allowed, but a
// second plus, a minus or an inner space is an invalid digit. The bound is that of uint32:
// 4294967295 parses and 4294967296 is too large. A string of blanks alone reports the empty-string
// error, not an invalid digit.
TEST(ParsePid, AcceptsDecimalWithBlanksAndOnePlus) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> pid;
    const char* error;
  } cases[] = {
      {"1234", 1234, ""},
      {"  1234\r\n", 1234, ""},
      {"+42", 42, ""},
      {"\xC2\xA0" "7\xE2\x80\x83", 7, ""},  // Unicode spaces count as white space
      {"4294967295", 4294967295u, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {" \n", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"12a4", std::nullopt, "invalid digit found in string"},
      {"1 2", std::nullopt, "invalid digit found in string"},
      {"4294967296", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999999", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto pid = parse_pid(c.text);
    if (c.pid) {
      EXPECT_EQ(pid, *c.pid) << c.text;
    } else {
      // ASSERT rather than EXPECT: error() may only be read when the parse failed, so a wrongly
      // accepted text ends the test here.
      ASSERT_FALSE(pid) << c.text;
      EXPECT_EQ(pid.error(), c.error) << c.text;
    }
  }
}

// An ESC followed by "[" opens a sequence, and its parameter and final bytes are all dropped,
// while a lone ESC loses only itself. A sequence still open at the end of the text is dropped
// whole. Bytes outside sequences pass through unchanged, multibyte UTF-8 included.
TEST(StripAnsi, DropsEscapeSequences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[31merror: boom\x1b[0m", "error: boom"},
      {"\x1b[1;38;5;196mred", "red"},
      {"a\x1b[?25hb", "ab"},
      {"a\x1b" "Xb", "aXb"},          // ESC without "[": only the ESC goes
      {"a\x1b[12\x01" "b", "a\x01" "b"},  // a character outside the ranges ends the sequence
      {"a\x1b[1\x1b[2mb", "ab"},      // ... and a further ESC starts a new one
      {"end\x1b", "end"},
      {"end\x1b[", "end"},
      {"end\x1b[12;", "end"},
      {"caf\xC3\xA9 \x1b[0m", "caf\xC3\xA9 "},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

// A line counts unless it is blank, a stack frame (leading white space, then "at" and a space) or
// a runtime banner. The chosen line keeps its indentation and inner spacing and loses only its
// line break and carriage return. "att" shows that the frame test needs the space after "at". A
// text made only of frames gives no line.
TEST(FirstErrorLine, SkipsBlankStackAndBannerLines) {
  struct Case {
    const char* in;
    std::optional<std::string> line;
  } cases[] = {
      {"\n  \r\nat foo (a.js:1)\nBun v1.1.0\nerror: x\r\nnext", "error: x"},
      {"   at frame\n\tat other", std::nullopt},
      {"", std::nullopt},
      {"  indented message  \r\n", "  indented message  "},
      {"att is not a frame", "att is not a frame"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_error_line(c.in), c.line) << c.in;
}

// There are three outcomes. With no log, or a log of white space only, the text is a fixed hint.
// With a usable line, the text is "failed to start" plus that line, with colour codes and both
// leading "error:" prefixes removed and spaces trimmed. Otherwise the text is "crashed on startup"
// plus the trimmed first 300 bytes of the raw log. "error: Unknown error" is not a usable line, so
// it comes back whole under the crash heading. "Fatal:" keeps its prefix.
TEST(ImmediateExit, DiagnosisFromTheStderrLog) {
  std::string long_frames;
  // Forty frames of 17 or 18 bytes each make about 710 bytes, well over 300, so the crash case
  // must cut the log. Since every line is a frame, none is usable.
  for (int i = 0; i < 40; ++i) long_frames += "at frame" + std::to_string(i) + " (x.js)\n";
  struct Case {
    std::optional<std::string> log;
    std::string text;
  } cases[] = {
      {std::nullopt, "Service started but exited immediately. Check logs or .env configuration."},
      {" \r\n\t", "Service started but exited immediately. Check logs or .env configuration."},
      {"error: error:  Missing TELEGRAM_BOT_TOKEN \n    at main (x.js)",
       "Service failed to start:\nMissing TELEGRAM_BOT_TOKEN"},
      {"\x1b[31merror: port in use\x1b[0m\n", "Service failed to start:\nport in use"},
      {"Bun v1.1\nFatal: bad config", "Service failed to start:\nFatal: bad config"},
      {"error: Unknown error\n", "Service crashed on startup:\nerror: Unknown error"},
      {long_frames, "Service crashed on startup:\n" + std::string(text::trim(long_frames.substr(0, 300)))},
  };
  for (const auto& c : cases) EXPECT_EQ(immediate_exit_text(c.log), c.text) << c.log.value_or("<none>");
}

// The expected text is compared as dumped, so this test fixes the key order, the snake_case names
// and null for each absent optional. The fields run running, pid, uptime_secs, version,
// sessions_today, commits_reviewed, hooks_triggered in both the struct and the JSON.
TEST(ServiceStatusJson, KeysInOrderAndNullsForAbsentValues) {
  EXPECT_EQ(to_json(ServiceStatus{}).dump(),
            R"({"running":false,"pid":null,"uptime_secs":null,"version":null,"sessions_today":null,)"
            R"("commits_reviewed":null,"hooks_triggered":null})");
  ServiceStatus full{true, 42, 7, "1.2.3", 1, 2, 3};
  EXPECT_EQ(to_json(full).dump(),
            R"({"running":true,"pid":42,"uptime_secs":7,"version":"1.2.3","sessions_today":1,)"
            R"("commits_reviewed":2,"hooks_triggered":3})");
}

// A field of the health body is taken only when its JSON type fits. sessionsToday must be a
// non-negative integer token, with no fraction or exponent, that fits uint32. version must be a
// string. A body that is not one JSON object leaves every field absent: an array, plain text, a
// trailing NUL or a leading byte-order mark.
TEST(HealthReply, TakesOnlyUsableFields) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::optional<std::string> version;
    std::optional<std::uint32_t> sessions;
  } cases[] = {
      {R"({"version":"2.0","sessionsToday":7})", "2.0", 7},
      {R"({"sessionsToday":-1})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":7.5})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":7.0})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":7e0})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":"7"})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":null,"version":null})", std::nullopt, std::nullopt},
      {R"({"sessionsToday":4294967295})", std::nullopt, 4294967295u},
      {R"({"sessionsToday":4294967296})", std::nullopt, std::nullopt},  // not wrapped
      {R"({"version":3})", std::nullopt, std::nullopt},
      {R"(["version","2.0"])", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      // Not one JSON value, though the JSON library alone would read the value before the NUL
      // or after the byte-order mark.
      {"{\"version\":\"9.9\",\"sessionsToday\":7}\0junk"s, std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"version\":\"9.9\",\"sessionsToday\":7}", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The optional fields start empty each time, so any value seen afterwards came from this
    // reply.
    ServiceStatus s{true, 1, 0, {}, {}, {}, {}};
    apply_health_reply(c.body, s);
    EXPECT_EQ(s.version, c.version) << testing::PrintToString(c.body);
    EXPECT_EQ(s.sessions_today, c.sessions) << testing::PrintToString(c.body);
  }
  ServiceStatus all{true, 1, 0, {}, {}, {}, {}};
  // Unknown keys such as "x" are ignored, and the camelCase keys fill the matching snake_case
  // fields.
  apply_health_reply(R"({"version":"v","sessionsToday":1,"commitsReviewed":2,"hooksTriggered":3,"x":[]})", all);
  // Comparing the whole record shows that running, pid and uptime_secs are left as they were.
  EXPECT_EQ(all, (ServiceStatus{true, 1, 0, "v", 1, 2, 3}));
}

}  // namespace
}  // namespace tessivane::service

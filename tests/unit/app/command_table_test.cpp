/*
 * Tests that the command layer, driven through PanelHarness::call, answers each panel command with
 * the exact text expected. They cover exact name lookup, strict argument decoding, ignored extra
 * keys, auto-start persistence, the permission table for plugin commands, and event
 * listen/unlisten delivery. Most checks compare full error strings, so any change to a message's
 * wording breaks them.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using tessivane::shell::Json;
using tessivane::test::PanelHarness;

namespace {

// Folds either outcome into one string so that EXPECT_EQ can compare it. A success becomes
// "(answered <json>)", which never equals an expected error and shows in the failure output what
// came back instead.
std::string error_of(const tessivane::shell::Answer& a) { return a ? "(answered " + a->dump() + ")" : a.error(); }

TEST(CommandTable, NamesMatchExactly) {
  PanelHarness panel;
  // Lookup is case-sensitive and does not match on a prefix: only the exact "read_env_file" is
  // found.
  EXPECT_EQ(error_of(panel.call("Read_env_file")), "Command Read_env_file not found");
  EXPECT_EQ(error_of(panel.call("READ_ENV_FILE")), "Command READ_ENV_FILE not found");
  EXPECT_EQ(error_of(panel.call("read_env")), "Command read_env not found");
  // The empty name goes into the message as it is, which leaves two spaces between "Command" and
  // "not".
  EXPECT_EQ(error_of(panel.call("")), "Command  not found");
  EXPECT_TRUE(panel.call("read_env_file").has_value());
}

struct ArgCase {
  const char* command;
  Json args;
  const char* error;
};

// Each expected text names the key, then the command, then the decoder's reason. Negative,
// fractional and string values for `lines` are all refused, and every value in the `entries` map
// must be a string.
TEST(CommandTable, ArgumentsAreDecodedStrictly) {
  const std::vector<ArgCase> cases = {
      {"read_log_file", Json::object(),
       "invalid args `lines` for command `read_log_file`: command read_log_file missing required key lines"},
      {"read_log_file", {{"lines", -1}},
       "invalid args `lines` for command `read_log_file`: invalid value: integer `-1`, expected u64"},
      {"read_log_file", {{"lines", 2.5}},
       "invalid args `lines` for command `read_log_file`: invalid type: floating point `2.5`, expected u64"},
      {"read_log_file", {{"lines", "20"}},
       "invalid args `lines` for command `read_log_file`: invalid type: string \"20\", expected u64"},
      {"set_auto_start", {{"enabled", "true"}},
       "invalid args `enabled` for command `set_auto_start`: invalid type: string \"true\", expected a boolean"},
      {"write_env_file", {{"entries", {{"A", 1}}}},
       "invalid args `entries` for command `write_env_file`: invalid type: integer `1`, expected a string"},
      {"write_env_file", {{"entries", Json::array()}},
       "invalid args `entries` for command `write_env_file`: invalid type: sequence, expected a map"},
  };
  PanelHarness panel;
  // One panel serves every case, and the streamed command name labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(error_of(panel.call(c.command, c.args)), c.error) << c.command;
  // The refused write_env_file calls must leave no .env in the install folder.
  EXPECT_FALSE(std::filesystem::exists(panel.install().install_dir() / ".env"))
      << "a refused write_env_file must write nothing";
}

TEST(CommandTable, AnswersAndIgnoredExtraKeys) {
  PanelHarness panel;
  // A request for zero lines is valid and answers an empty array, not an error.
  auto zero = panel.call("read_log_file", {{"lines", 0}});
  ASSERT_TRUE(zero.has_value()) << zero.error();
  EXPECT_EQ(*zero, Json::array());

  // The unknown key is ignored. With the service never started, only `running` is false and every
  // other field is null. The whole dump is compared, so the key order is checked too.
  auto status = panel.call("get_service_status", {{"unexpected", true}});
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->dump(),
            R"({"running":false,"pid":null,"uptime_secs":null,"version":null,"sessions_today":null,)"
            R"("commits_reviewed":null,"hooks_triggered":null})");

  // Saving and then reading back shows that write_env_file's entries become read_env_file's
  // answer.
  ASSERT_TRUE(panel.call("write_env_file", {{"entries", {{"LOG_LEVEL", "debug"}}}}).has_value());
  EXPECT_EQ(*panel.call("read_env_file"), (Json{{"LOG_LEVEL", "debug"}}));
  EXPECT_EQ(*panel.call("get_crash_report"), Json("null"));
  EXPECT_EQ(*panel.call("run_health_checks"), Json("null"));
}

TEST(CommandTable, AutoStartRoundTrip) {
  PanelHarness panel;
  // Auto-start begins off in a fresh install, and switching it off when it is already off still
  // succeeds.
  EXPECT_EQ(*panel.call("get_auto_start"), Json(false));
  ASSERT_TRUE(panel.call("set_auto_start", {{"enabled", true}}).has_value());
  EXPECT_EQ(*panel.call("get_auto_start"), Json(true));
  ASSERT_TRUE(panel.call("set_auto_start", {{"enabled", false}}).has_value());
  ASSERT_TRUE(panel.call("set_auto_start", {{"enabled", false}}).has_value()) << "off twice succeeds";
  EXPECT_EQ(*panel.call("get_auto_start"), Json(false));
}

TEST(CommandTable, ShellCommandsGoThroughThePermissionTable) {
  PanelHarness panel;
  // Plugin commands are checked against the permission table by command and by the calling
  // window's label. The same app|version that main may call is refused from "other".
  EXPECT_EQ(*panel.call("plugin:app|version"), Json("2.3.195"));
  EXPECT_EQ(error_of(panel.call("plugin:window|set_title", {{"title", "x"}})),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(error_of(panel.call("plugin:process|exit")), "Command plugin:process|exit not allowed by ACL");
  EXPECT_EQ(error_of(panel.call("plugin:app|version", Json::object(), "other")),
            "Command plugin:app|version not allowed by ACL");
  // The panel's own commands are not in the table and answer from any window.
  EXPECT_TRUE(panel.call("read_env_file", Json::object(), "other").has_value());

  // shell|open passes the allowed URL and refuses a local path. opened_targets holds only the URL,
  // so the refused call never reached the opener.
  EXPECT_TRUE(panel.call("plugin:shell|open", {{"path", "https://t.me/some_bot"}}).has_value());
  EXPECT_FALSE(panel.call("plugin:shell|open", {{"path", "/etc/passwd"}}).has_value());
  EXPECT_EQ(panel.shell().opened_targets(), std::vector<std::string>{"https://t.me/some_bot"});
}

TEST(CommandTable, EventsReachListenersUntilUnlisten) {
  PanelHarness panel;
  // Handler 7 is the callback number that each delivery carries back. The answer is the listener
  // id that unlisten takes and that each delivery reports.
  auto id = panel.call("plugin:event|listen", {{"event", "service-state-changed"},
                                              {"target", {{"kind", "Any"}}},
                                              {"handler", 7}});
  ASSERT_TRUE(id.has_value()) << id.error();
  // The first emit comes while the listener is live and the second after unlisten, so exactly one
  // delivery may appear.
  ASSERT_TRUE(panel.shell().emit_all("service-state-changed", nullptr).has_value());
  ASSERT_TRUE(panel.call("plugin:event|unlisten", {{"event", "service-state-changed"}, {"eventId", *id}}));
  ASSERT_TRUE(panel.shell().emit_all("service-state-changed", nullptr).has_value());
  int deliveries = 0;
  // The recorded messages that carry a "callback" are the event deliveries.
  for (const auto& m : panel.messages())
    if (m.contains("callback")) {
      ++deliveries;
      EXPECT_EQ(m["callback"], 7);
      EXPECT_EQ(m["data"]["event"], "service-state-changed");
      EXPECT_EQ(m["data"]["id"], *id);
    }
  EXPECT_EQ(deliveries, 1);
}

}  // namespace

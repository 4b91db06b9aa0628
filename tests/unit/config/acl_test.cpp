/*
 * Checks the shell's gate for plugin calls and its helpers. check_plugin_call is run against the
 * configured permission table for granted and refused commands, other windows and pages of another
 * origin. It is also run against an empty table for the channel fetch command, and against a
 * hand-built table for remote grants and deny rules. glob_match and open_target_allowed are then
 * checked case by case, the latter including line breaks and very long input.
 */
#include <gtest/gtest.h>

#include "config/permissions.h"
#include "shell/acl.h"

namespace tessivane::shell {
namespace {

TEST(PluginCallCheck, GrantsAndRefusals) {
  const PermissionTable table = config::make_permission_table();
  struct Case {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  };
  // Only the window named exactly "main" on a local page is granted, and only the listed commands.
  const Case cases[] = {
      {"plugin:app|version", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:window|set_title", "main", true, false},  // the manifest has the permission; not granted
      {"plugin:process|exit", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:app|version", "other", true, false},      // another window
      {"plugin:app|version", "main2", true, false},
      {"plugin:app|version", "", true, false},
      {"plugin:app|version", "main", false, false},      // a page of another origin
      {"plugin:nothing|at_all", "main", true, false},
      {"get_service_status", "main", true, false},       // panel commands never come here
  };
  for (const Case& c : cases) {
    const auto result = check_plugin_call(table, c.name, c.window, c.local);
    EXPECT_EQ(result.has_value(), c.allowed) << c.name << " from " << c.window;
    if (!c.allowed) {
      // Every refusal carries this exact message, naming the command.
      EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
  EXPECT_EQ(check_plugin_call(table, "plugin:window|set_title", "main", true).error(),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(PluginCallCheck, ChannelFetchPassesWithoutTheTable) {
  const PermissionTable empty;
  // The channel fetch command passes with no table, whatever the window or origin, while any other
  // command is refused.
  EXPECT_TRUE(check_plugin_call(empty, kChannelFetchCommand, "main", true));
  EXPECT_TRUE(check_plugin_call(empty, kChannelFetchCommand, "other", false));
  EXPECT_FALSE(check_plugin_call(empty, "plugin:app|version", "main", true));
}

TEST(PluginCallCheck, DeniedWinsAndRemoteGrantsMatchTheirUrlPattern) {
  PermissionTable table;
  // A remote grant for windows matching "w*" and URLs matching the docs pattern.
  table.granted["plugin:a|x"] = {{GrantOrigin::remote, "https://docs.example/*", {"w*"}, {}, {}}};
  table.granted["plugin:a|y"] = {{GrantOrigin::local, {}, {"main"}, {}, {}}};
  table.denied["plugin:a|y"] = {{GrantOrigin::local, {}, {"main"}, {}, {}}};
  // Remote call, matching window and matching URL: granted.
  EXPECT_TRUE(check_plugin_call(table, "plugin:a|x", "worker", false, "https://docs.example/page"));
  // The URL's host does not match the pattern.
  EXPECT_FALSE(check_plugin_call(table, "plugin:a|x", "worker", false, "https://evil.example/page"));
  // A local call does not satisfy a remote grant.
  EXPECT_FALSE(check_plugin_call(table, "plugin:a|x", "worker", true));
  // "main" does not match "w*".
  EXPECT_FALSE(check_plugin_call(table, "plugin:a|x", "main", false, "https://docs.example/page"));
  // The deny entry matches the same call as the grant, and the deny wins.
  EXPECT_FALSE(check_plugin_call(table, "plugin:a|y", "main", true));
}

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Patterns must match the whole text: "*" matches even an empty text and "?" exactly one
  // character. "a*b*c" fails because the text ends in "Z".
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "mainx", false}, Case{"main", "mai", false},
                        Case{"*", "", true}, Case{"m*n", "main", true}, Case{"m?in", "main", true},
                        Case{"*-*", "a-b-c", true}, Case{"a*b*c", "aXbYbZ", false},
                        Case{"", "", true}, Case{"", "x", false}}) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

TEST(OpenTarget, OnlyMailTelephoneAndWebAddresses) {
  struct Case {
    std::string target;
    bool allowed;
  };
  // A trailing "\n" is accepted but a trailing "\r" is not, and a 200,000-character address still
  // passes.
  const Case cases[] = {
      {"https://kestrowind.example/about", true},
      {"http://example.com", true},
      {"https://t.me/some_bot?start=abc123", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", false},  // "+" is not a word character
      {"tel:5551234", true},
      {"https://a", false},      // the rule wants something after the first word character
      {"https://ab", true},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https://-evil", false},
      {"https://a\nb", false},   // "." takes no line break
      {"https://ab\n", true},
      {"mailto:x\r", false},
      {"https://" + std::string(200'000, 'a'), true},
      {"", false},
  };
  for (const Case& c : cases) {
    // The message is cut to 40 characters so the long case does not flood the output.
    EXPECT_EQ(open_target_allowed(c.target), c.allowed) << c.target.substr(0, 40);
  }
}

}  // namespace
}  // namespace tessivane::shell

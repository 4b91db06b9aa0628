// The test shell's command line: what a caller sets wins, what it leaves is the panel's own, and
// the folders are never the user's.
#include "app/test_shell/options.h"

#include "tessivane_config/build_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessivane::Settings;
using tessivane::app::parse_test_shell_options;

namespace {

// A panel whose every setting differs from the defaults of Settings, so that a value taken from
// anywhere but the panel shows.
Settings odd_panel() {
  Settings panel;
  panel.exe_path = "/usr/lib/tessivane/tessivane-panel";
  panel.data_dir = "/home/someone/.local/share";
  panel.autostart_dir = "/home/someone/.config/autostart";
  panel.service_port = 28444;
  panel.service_image = "panel-image";
  panel.support_url = "https://support.panel.test";
  panel.telegram_api = "https://bots.panel.test";
  panel.deep_link_host = "https://links.panel.test";
  // Three distinct limits, so a mix-up between the pairing limits shows as a wrong value.
  panel.pairing_token_limit = std::chrono::milliseconds(1111);
  panel.pairing_user_limit = std::chrono::milliseconds(2222);
  panel.pairing_server_limit = std::chrono::milliseconds(3333);
  panel.elevate_program = "/opt/elevate";
  // These args differ from what the shell builds, so any value carried over from the panel's run
  // would show.
  panel.args = {"/usr/lib/tessivane/tessivane-panel", "--from-the-panel"};
  return panel;
}

// Puts the program name first, as argv[0], so the options under test start after it.
std::vector<std::string> argv(std::vector<std::string> options) {
  options.insert(options.begin(), "tessivane-test-shell");
  return options;
}

TEST(TestShellOptions, LeavesToThePanelWhatTheCallerDoesNotSet) {
  // Only the install folder is given; every other setting must come from odd_panel or be derived
  // from the install.
  auto parsed = parse_test_shell_options(argv({"--install-dir", "/srv/demo"}), odd_panel());
  ASSERT_TRUE(parsed) << parsed.error();
  const Settings& s = parsed->settings;
  const Settings panel = odd_panel();
  EXPECT_EQ(s.support_url, panel.support_url);
  EXPECT_EQ(s.telegram_api, panel.telegram_api);
  EXPECT_EQ(s.deep_link_host, panel.deep_link_host);
  EXPECT_EQ(s.service_port, panel.service_port);
  EXPECT_EQ(s.service_image, panel.service_image);
  EXPECT_EQ(s.pairing_token_limit, panel.pairing_token_limit);
  EXPECT_EQ(s.pairing_user_limit, panel.pairing_user_limit);
  EXPECT_EQ(s.pairing_server_limit, panel.pairing_server_limit);
  EXPECT_EQ(s.elevate_program, panel.elevate_program);
  // The program and the folders are the shell's own: the install it was given, no data folder,
  // an autostart folder inside that install; nothing of the panel's run or the user's home.
  EXPECT_EQ(s.exe_path, "/srv/demo/tessivane-panel");
  // The panel's own arguments are dropped, leaving only the shell's program path.
  EXPECT_EQ(s.args, std::vector<std::string>{"/srv/demo/tessivane-panel"});
  EXPECT_EQ(s.data_dir, std::nullopt);
  // Derived as the install folder plus "autostart".
  EXPECT_EQ(s.autostart_dir, "/srv/demo/autostart");
  // No update endpoint is set unless an option names one.
  EXPECT_FALSE(parsed->update_endpoint);
}

TEST(TestShellOptions, SendsBundlesToTheProductsSupportHostUnlessTold) {
  // Without a panel argument, support_url falls back to the build's support host, which must not
  // be empty.
  auto unset = parse_test_shell_options(argv({"--install-dir", "/srv/demo"}));
  ASSERT_TRUE(unset) << unset.error();
  EXPECT_EQ(unset->settings.support_url, tessivane::config::build::kSupportHost);
  EXPECT_FALSE(unset->settings.support_url.empty());

  // The option is given before --install-dir, so the order of options does not matter.
  auto set = parse_test_shell_options(argv({"--support-url", "http://127.0.0.1:9", "--install-dir", "/srv/demo"}));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->settings.support_url, "http://127.0.0.1:9");
}

TEST(TestShellOptions, TheCallersSettingsWin) {
  // Each option given here overrides the panel's value. --arg appends its value after the derived
  // program path.
  auto parsed = parse_test_shell_options(
      argv({"--install-dir", "/srv/demo", "--data-dir", "/srv/data", "--autostart-dir", "/srv/auto", "--service-port",
            "40001", "--service-image", "stand-in", "--telegram-api", "http://127.0.0.1:2", "--deep-link-host",
            "http://127.0.0.1:3", "--pairing-token-limit-ms", "50", "--arg", "--tab=help"}),
      odd_panel());
  ASSERT_TRUE(parsed) << parsed.error();
  const Settings& s = parsed->settings;
  EXPECT_EQ(s.data_dir, std::filesystem::path("/srv/data"));
  EXPECT_EQ(s.autostart_dir, "/srv/auto");
  EXPECT_EQ(s.service_port, 40001);
  EXPECT_EQ(s.service_image, "stand-in");
  EXPECT_EQ(s.telegram_api, "http://127.0.0.1:2");
  EXPECT_EQ(s.deep_link_host, "http://127.0.0.1:3");
  EXPECT_EQ(s.pairing_token_limit, std::chrono::milliseconds(50));
  // Not given on the command line, so the panel's 2222 ms stays.
  EXPECT_EQ(s.pairing_user_limit, std::chrono::milliseconds(2222));
  EXPECT_EQ(s.args, (std::vector<std::string>{"/srv/demo/tessivane-panel", "--tab=help"}));
}

// Each case pairs options with the exact error text. 70000 is all digits yet refused, so the port
// check covers range as well as form. "5s" is refused because of its unit.
TEST(TestShellOptions, RefusesWhatItCannotUse) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--install-dir is required"},
      {{"--install-dir"}, "--install-dir needs a value"},
      {{"--install-dir", "/srv/demo", "--colour", "red"}, "unknown option --colour"},
      {{"--install-dir", "/srv/demo", "--service-port", "70000"}, "--service-port expects a number, got '70000'"},
      {{"--install-dir", "/srv/demo", "--pairing-user-limit-ms", "5s"},
       "--pairing-user-limit-ms expects a number, got '5s'"},
      {{"--install-dir", "/srv/demo", "--message-box-answer", "maybe"}, "--message-box-answer expects yes or no"},
  };
  for (const auto& [options, error] : cases) {
    auto parsed = parse_test_shell_options(argv(options), odd_panel());
    // The option count identifies the failing case.
    ASSERT_FALSE(parsed) << options.size();
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace

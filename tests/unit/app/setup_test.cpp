// setup_app: the update service, the tray and the two command-line options.
#include "app/setup.h"
#include "harness.h"

#include <gtest/gtest.h>

using tessivane::shell::Json;
using tessivane::test::PanelHarness;

namespace {

void set_args(PanelHarness& panel, std::vector<std::string> rest) {
  auto& args = panel.install().settings().args;
  args = {panel.install().settings().exe_path.string()};
  args.insert(args.end(), rest.begin(), rest.end());
}

TEST(Setup, BuildsTheTrayAndLeavesTheWindowAloneWithoutOptions) {
  PanelHarness panel;
  set_args(panel, {"--start-service=1", "--START-SERVICE", " --start-service", "-tab=logs"});
  ASSERT_TRUE(tessivane::app::setup_app(panel.app()).has_value());
  EXPECT_EQ(panel.shell().tray_items(),
            (std::vector<std::pair<std::string, std::string>>{{"start_stop", "Start Tessivane"},
                                                               {"open_panel", "Open Config Panel"},
                                                               {"-", ""},
                                                               {"check_updates", "Check for Updates"},
                                                               {"exit", "Exit"}}));
  EXPECT_TRUE(panel.shell().window("main")->visible);
  EXPECT_EQ(panel.shell().window("main")->url, "http://tessivane.localhost/");
  EXPECT_EQ((*panel.call("get_service_status"))["running"], false);
  auto check = panel.call("plugin:updater|check");
  EXPECT_NE(check ? std::string() : check.error(), "Command plugin:updater|check not found")
      << "setup registers the updater group";
}

TEST(Setup, StartServiceStartsOnceThenHidesAndTabNavigates) {
  PanelHarness panel;
  set_args(panel, {"--tab=logs", "--start-service", "--tab=help", "--start-service"});
  ASSERT_TRUE(tessivane::app::setup_app(panel.app()).has_value());
  EXPECT_EQ((*panel.call("get_service_status"))["running"], true);
  EXPECT_FALSE(panel.shell().window("main")->visible);
  EXPECT_EQ(panel.shell().window("main")->url, "http://tessivane.localhost/?tab=logs");
}

TEST(Setup, TabUrlKeepsTheRestUnescaped) {
  using tessivane::app::tab_url;
  EXPECT_EQ(tab_url("http://tessivane.localhost", ""), "http://tessivane.localhost/?tab=");
  EXPECT_EQ(tab_url("http://tessivane.localhost", "logs#x&y=1"), "http://tessivane.localhost/?tab=logs#x&y=1");
  EXPECT_EQ(tab_url("http://tessivane.localhost", "a b"), std::nullopt) << "a blank does not parse";
}

}  // namespace

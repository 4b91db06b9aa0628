// setup_app: the update service, the tray and the two command-line options.
#include "app/setup.h"
#include "harness.h"
#include "shell/updater/plugin.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  // The service is set up from the configuration's updater entry: its endpoint and key are usable.
  auto service = tessivane::updater::update_service(panel.shell());
  EXPECT_TRUE(service) << service.error();
  auto install = panel.call("plugin:updater|install", {{"rid", "x"}});
  EXPECT_EQ(install ? std::string() : install.error(),
            "invalid args `rid` for command `install`: expected a resource id")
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

// The executable's path is read once at start-up; when that read failed, its system error is
// what every later text carries, each in its own Part's form.
TEST(StartUp, TheExePathErrorReachesEveryText) {
  PanelHarness panel;
  auto& settings = panel.install().settings();
  settings.exe_path.clear();
  settings.exe_path_error = "No such file or directory";
  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"get_service_status", Json::object(), "Failed to get exe path: No such file or directory"},
      {"read_env_file", Json::object(), "Failed to get exe path: No such file or directory"},
      {"set_auto_start", {{"enabled", true}}, "Failed to get exe path: No such file or directory"},
      {"run_uninstaller", Json::object(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto answer = panel.call(c.command, c.args);
    EXPECT_EQ(answer ? "answered " + answer->dump() : answer.error(), c.error) << c.command;
  }
  EXPECT_TRUE(panel.exit_codes().empty());
}

#ifdef TESSIVANE_PANEL
// The panel itself without a display: one line on standard error names what failed and why.
TEST(StartUp, AFailedRunIsOneLineWithTheShellsCause) {
  struct Case {
    const char* display;  // nullptr: not set
    const char* line;
  } cases[] = {
      {":4242", "running the application failed: cannot open display :4242\n"},
      {nullptr, "running the application failed: no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
  };
  // A folder of the test's own holds the captured output and whatever the panel writes; its
  // desktop folders are the run's own (tests/with-own-folders.sh), made in that folder.
  const std::string own = tessivane::fakes::make_private_dir("tessivane-startup").string();
  const std::string err = own + "/stderr.txt";
  const auto own_folders = std::filesystem::path(__FILE__).parent_path() / "../../with-own-folders.sh";
  for (const auto& c : cases) {
    std::string command =
        "TMPDIR='" + own + "' '" + own_folders.string() + "' env -u WAYLAND_DISPLAY -u DISPLAY GDK_BACKEND=x11 ";
    if (c.display) command += std::string("DISPLAY=") + c.display + " ";
    command += "'" TESSIVANE_PANEL "' 2>'" + err + "' </dev/null >/dev/null";
    int status = std::system(command.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.line);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  }
  std::filesystem::remove_all(own);
}
#endif

}  // namespace

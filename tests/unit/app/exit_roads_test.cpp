// The close hook and the two exit roads of the page, against the stand-in service.
#include "harness.h"

#include "app/tray.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using tessivane::shell::Json;
using tessivane::test::PanelHarness;
namespace fs = std::filesystem;

namespace {

// Dereferences the status answer without checking it, so it assumes that get_service_status
// succeeds.
bool running(PanelHarness& panel) { return (*panel.call("get_service_status"))["running"] == true; }

TEST(CloseHook, HidesWhileNotQuittingAndClosesWhileQuitting) {
  PanelHarness panel;
  // The tray must exist for the close to hide the window instead of closing it.
  ASSERT_TRUE(tessivane::app::create_tray(panel.app()));  // the tray the hidden window waits in
  ASSERT_TRUE(panel.call("start_service").has_value());
  // A false result means the close was prevented: the window is still there, only hidden.
  EXPECT_FALSE(panel.shell().request_close("main"));
  ASSERT_TRUE(panel.shell().window("main"));
  EXPECT_FALSE(panel.shell().window("main")->visible);
  EXPECT_TRUE(running(panel)) << "hiding to the tray leaves the service alone";

  // quit_requested is one process-wide flag. Once it is set, the same close request goes through
  // and also stops the service.
  tessivane::app::quit_requested = true;
  EXPECT_TRUE(panel.shell().request_close("main"));
  EXPECT_FALSE(running(panel)) << "closing while quitting stops the service";
}

TEST(ExitApp, StopsTheServiceThenExitsWithZero) {
  PanelHarness panel;
  ASSERT_TRUE(panel.call("start_service").has_value());
  auto answer = panel.call("exit_app");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // exit_app stops the service first, then exits with code 0 and sets quit_requested.
  EXPECT_EQ(panel.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(tessivane::app::quit_requested.load());
  EXPECT_FALSE(running(panel));
}

TEST(RunUninstaller, WithoutUninstallerNothingHappens) {
  PanelHarness panel;
  ASSERT_TRUE(panel.call("start_service").has_value());
  auto answer = panel.call("run_uninstaller");
  // With no uninstall file beside the executable, the command fails and leaves the flag, the exit
  // codes and the service untouched.
  EXPECT_EQ(answer ? std::string("answered") : answer.error(), "Uninstaller not found");
  EXPECT_FALSE(tessivane::app::quit_requested.load());
  EXPECT_TRUE(panel.exit_codes().empty());
  EXPECT_TRUE(running(panel));
}

TEST(RunUninstaller, StartsItElevatedWithThePathAsOneArgument) {
  PanelHarness panel;
  auto& settings = panel.install().settings();
  // An install folder whose name would break any quoting by a shell.
  fs::path odd = settings.install_dir().parent_path() / "it's here; $(x)";
  fs::create_directories(odd);
  std::ofstream(odd / "uninstall") << "#!/bin/sh\n";
  auto record = settings.install_dir().parent_path() / "elevated-args";
  auto elevate = settings.install_dir().parent_path() / "fake-elevate";
  // The elevate script writes each argument it gets on its own line. Exactly one line equal to the
  // uninstall path proves the path came through as one argument, despite the quote, semicolon and
  // $( ) in it.
  std::ofstream(elevate) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                         << "'\n";
  fs::permissions(elevate, fs::perms::owner_all);

  settings.elevate_program = elevate;
  auto real_exe = settings.exe_path;
  settings.exe_path = odd / "tessivane-panel";
  auto before = std::chrono::steady_clock::now();
  auto answer = panel.call("run_uninstaller");
  auto took = std::chrono::steady_clock::now() - before;
  // Restores the real path before any assertion can return early.
  settings.exe_path = real_exe;
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "the panel pauses 1 s before it ends";
  EXPECT_EQ(panel.exit_codes(), std::vector<int>{0});

  // Polls for up to 50 × 20 ms = 1 s, because the elevated program runs apart from the call and
  // may write its record late.
  for (int i = 0; i < 50 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(record);
  std::string line, all;
  int lines = 0;
  while (std::getline(in, line)) all = line, ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(all, (odd / "uninstall").string());
}

}  // namespace

// The panel's window closed or hidden at a start at login, on a desktop with no tray and beside
// an XEmbed system tray that comes and goes: without a tray the close must leave the window in
// the task list (minimised), since nothing could bring a hidden window back; once the tray has
// docked the icon, the close hides the window. The trays of the StatusNotifierItem kind alone are
// in sni_tray_test.cpp.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tray_panel.h"

namespace {

using namespace std::chrono_literals;
using tessivane::shell::gtk::kTrayWait;
using tessivane::test::desktop::TrayHost;
using tessivane::test::desktop::Watcher;
using tessivane::test::desktop::within;
using tessivane::test::tray::kPastTheWait;
using tessivane::test::tray::TrayPanel;

using CloseToTray = TrayPanel;

TEST_F(CloseToTray, MinimisesWithoutATrayAndHidesOnceATrayShowsTheIcon) {
  start("tessivane-close-to-tray");
  // The icon has had time to find no tray: the panel has been up for as long as its page took.
  expect_minimised("no tray");
  TrayHost tray(folder() / "tray.lines");
  ASSERT_TRUE(within(60s, [&] { return tray.has("docked "); })) << "the icon never docked in the tray";
  expect_hidden("the icon docked in a tray");
}

// A start at login (--start-service) hides the window as soon as the service has started. With no
// tray to take the icon the window comes back minimised, and a tray that comes later takes it
// back, as the user has not opened it.
TEST_F(CloseToTray, AWindowHiddenAtStartComesBackWithoutATrayAndGoesBackToALateTray) {
  prepare("tessivane-start-hidden");
  launch({"--start-service"});
  ASSERT_TRUE(shown_again(30s)) << "no tray shows the icon, and the hidden window never came back";
  TrayHost tray(folder() / "tray.lines");
  ASSERT_TRUE(within(60s, [&] { return tray.has("docked "); })) << "the icon never docked in the tray";
  EXPECT_TRUE(hidden_again(20s, 2)) << "a tray took the icon, and the window stayed out of it";
  EXPECT_TRUE(alive());
}

// The start blocks the panel's loop for longer than the wait for a tray, while the tray is there
// all along: the window stays hidden until the tray goes.
TEST_F(CloseToTray, ASlowStartBesideATrayStaysHiddenUntilTheTrayGoes) {
  prepare("tessivane-slow-start");
  add_service(std::chrono::duration_cast<std::chrono::milliseconds>(kTrayWait + 1500ms));
  std::optional<TrayHost> tray(std::in_place, folder() / "tray.lines");
  launch({"--start-service"});
  ASSERT_TRUE(within(60s, [&] { return tray->has("docked ") && events_.unmaps(pid_) > 0; }))
      << "the icon never docked, or the window was never hidden";
  std::this_thread::sleep_for(kPastTheWait);
  EXPECT_EQ(events_.window_maps(pid_), 1) << "beside a tray the hidden window came back";
  tray.reset();
  EXPECT_TRUE(shown_again(30s)) << "the tray went, and the hidden window never came back";
  EXPECT_TRUE(alive());
}

// The wait counts the time the panel's loop runs: a loop held up after the hide (here the whole
// panel, stopped for longer than the wait while a tray comes up) leaves the tray time to dock.
TEST_F(CloseToTray, ALoopHeldAfterTheHideLeavesTheWaitToTheTray) {
  prepare("tessivane-held-loop");
  launch({"--start-service"});
  ASSERT_TRUE(within(30s, [&] { return events_.window_maps(pid_) == 1 && !window_shown(); }))
      << "the window was never hidden";
  kill(pid_, SIGSTOP);
  TrayHost tray(folder() / "tray.lines");
  std::this_thread::sleep_for(kTrayWait + 2s);
  kill(pid_, SIGCONT);
  ASSERT_TRUE(within(30s, [&] { return tray.has("docked "); })) << "the icon never docked in the tray";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(events_.window_maps(pid_), 1) << "the held loop used the wait up, and the window came back";
}

// With a watcher on the bus the icon leaves the XEmbed tray although no host shows it, as the
// indicator library does: a window hidden to that tray comes back.
TEST_F(CloseToTray, AWatcherWithoutAHostTakesTheIconFromAnXEmbedTray) {
  prepare("tessivane-watcher-beside-xembed");
  TrayHost tray(folder() / "tray.lines");
  launch({"--start-service"});
  ASSERT_TRUE(within(60s, [&] { return tray.has("docked ") && events_.unmaps(pid_) > 0; }))
      << "the icon never docked, or the window was never hidden";
  Watcher watcher(folder() / "watcher.lines");
  ASSERT_TRUE(within(30s, [&] { return watcher.lines("ready") == 1; })) << "the watcher did not start";
  EXPECT_TRUE(shown_again(kPastTheWait + 10s)) << "the icon left the XEmbed tray, and the hidden window stayed hidden";
  EXPECT_TRUE(alive());
}

}  // namespace

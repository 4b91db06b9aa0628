// The panel's window closed on a desktop with no tray, then after a tray appears: without one the
// close must leave the window in the task list (minimised), since nothing could bring a hidden
// window back; once the tray has docked the icon, the close hides the window as before. No window
// manager runs on the virtual display, so the minimise is read as GTK asks a window manager for
// it: a WM_CHANGE_STATE message to the root window asking for the iconic state, the window still
// mapped. The trays are both kinds a desktop has: an XEmbed system tray, and a StatusNotifierWatcher
// whose host the test switches on and off. The test target also defines TESSIVANE_X_TRAY (the
// XEmbed tray host) and TESSIVANE_SNI_WATCHER (the watcher).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panel_window.h"
#include "tray_desktop.h"

namespace {

namespace fs = std::filesystem;
namespace x = tessivane::test::x;
using namespace std::chrono_literals;
using tessivane::test::desktop::RootEvents;
using tessivane::test::desktop::TrayHost;
using tessivane::test::desktop::Watcher;
using tessivane::test::desktop::within;
using tessivane::test::panel::Install;

constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:test-token\n";

// The panel on a private install, its window on the screen, and what reached the root window.
class CloseToTray : public ::testing::Test {
 protected:
  CloseToTray() : events_(screen_.display()) {}
  ~CloseToTray() override {
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
  }

  void prepare(const std::string& name) { install_.emplace(kEnv, name); }
  void launch(std::vector<std::string> args) {
    args.insert(args.begin(), install_->panel().string());
    pid_ = tessivane::test::spawn_program(args, install_->environment(),
                                          {.stdout_fd = -1, .stderr_path = install_->errors_path()});
  }
  void start(const std::string& name) {
    prepare(name);
    launch({"--tab=dashboard"});
    ASSERT_TRUE(screen_.rendered_window(pid_)) << "the window never showed its page";
  }
  fs::path folder() const { return fs::path(install_->errors_path()).parent_path(); }
  bool viewable() const { return tessivane::test::desktop::viewable(screen_.display(), screen_.window()); }
  bool alive() const { return kill(pid_, 0) == 0; }

  // A close asks for a minimise and leaves the window mapped; `why` names the desktop.
  void expect_minimised(const std::string& why) {
    const int before = events_.iconify_requests(screen_.window());
    x::send_close_request(screen_.display(), screen_.window());
    EXPECT_TRUE(within(10s, [&] { return events_.iconify_requests(screen_.window()) > before; }))
        << why << ": the close asked for no minimise";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(viewable()) << why << ": the close hid the window";
    EXPECT_TRUE(alive()) << why << ": the panel ended when its window was closed";
  }

  // Closes until the window is hidden. A close that comes before the panel has heard of the
  // tray's change meets the state before it, and minimises, as it should while the icon is not
  // yet shown.
  void expect_hidden(const std::string& why) {
    bool hidden = within(20s, [&] {
      x::send_close_request(screen_.display(), screen_.window());
      return within(500ms, [&] { return !viewable(); });
    });
    EXPECT_TRUE(hidden) << why << ": the close did not hide the window";
    EXPECT_TRUE(alive()) << why << ": the panel ended when its window was closed";
  }

  // The panel's window is on the screen: its largest viewable window, larger than an icon (which
  // goes back to the root window when its tray ends).
  bool window_shown() {
    XWindowAttributes attributes;
    Window window = x::window_of(screen_.display(), pid_);
    return window && XGetWindowAttributes(screen_.display(), window, &attributes) && attributes.width > 100;
  }
  // The panel's window shown again, after having been hidden at least once.
  bool shown_again(std::chrono::milliseconds limit) {
    return within(limit, [&] { return events_.unmaps(pid_) > 0 && window_shown(); });
  }

  x::ProgramScreen screen_;
  RootEvents events_;
  std::optional<Install> install_;
  pid_t pid_ = -1;
};

TEST_F(CloseToTray, MinimisesWithoutATrayAndHidesOnceATrayShowsTheIcon) {
  start("tessivane-close-to-tray");
  // The icon has had time to find no tray: the panel has been up for as long as its page took.
  expect_minimised("no tray");
  TrayHost tray(folder() / "tray.lines");
  ASSERT_TRUE(within(60s, [&] { return tray.has("docked "); })) << "the icon never docked in the tray";
  expect_hidden("the icon docked in a tray");
}

// A watcher alone shows no icon: only its host does, and the host may leave again.
TEST_F(CloseToTray, FollowsTheStatusNotifierHost) {
  Watcher watcher(fs::temp_directory_path() / ("tessivane-sni-watcher-" + std::to_string(getpid())));
  ASSERT_TRUE(within(30s, [&] { return watcher.lines("ready") == 1; })) << "the watcher did not start";
  start("tessivane-close-to-sni");
  ASSERT_TRUE(within(60s, [&] { return watcher.item() != ""; })) << "the tray's item never registered with the watcher";
  expect_minimised("a watcher without a host");

  watcher.tell("host");
  expect_hidden("a watcher with a host");

  // The host's click on the icon brings the window back, as a StatusNotifierItem host sends it;
  // then the host goes.
  ASSERT_EQ(tessivane::test::run("gdbus call --session --dest " + watcher.item() +
                                 " --object-path /org/ayatana/NotificationItem/tessivane"
                                 " --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null"),
            0);
  ASSERT_TRUE(within(10s, [&] { return viewable(); }));
  watcher.tell("nohost");
  ASSERT_TRUE(within(10s, [&] { return watcher.lines("host 0") == 1; }));
  std::this_thread::sleep_for(1s);  // the panel reads the watcher's property again
  expect_minimised("the host gone");
}

// A start at login (--start-service) hides the window as soon as the service has started. With no
// tray to take the icon the window comes back minimised; beside a tray it stays hidden until the
// tray goes.
TEST_F(CloseToTray, AWindowHiddenAtStartComesBackWithoutATray) {
  prepare("tessivane-start-hidden");
  launch({"--start-service"});
  EXPECT_TRUE(shown_again(30s)) << "no tray shows the icon, and the hidden window never came back";
  EXPECT_TRUE(alive());
}

TEST_F(CloseToTray, AWindowHiddenToATrayComesBackWhenTheTrayGoes) {
  prepare("tessivane-tray-goes");
  std::optional<TrayHost> tray(std::in_place, folder() / "tray.lines");
  launch({"--start-service"});
  ASSERT_TRUE(within(60s, [&] { return tray->has("docked ") && events_.unmaps(pid_) > 0; }))
      << "the icon never docked, or the window was never hidden";
  std::this_thread::sleep_for(8s);  // past the panel's wait for a tray
  EXPECT_FALSE(window_shown()) << "beside a tray the hidden window came back";
  tray.reset();
  EXPECT_TRUE(shown_again(30s)) << "the tray went, and the hidden window never came back";
  EXPECT_TRUE(alive());
}

}  // namespace

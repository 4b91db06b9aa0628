// The panel's window closed on a desktop with no tray, then after a tray appears: without one the
// close must leave the window in the task list (minimised), since nothing could bring a hidden
// window back; once the tray has docked the icon, the close hides the window as before. No window
// manager runs on the virtual display, so the minimise is read as GTK asks a window manager for
// it: a WM_CHANGE_STATE message to the root window asking for the iconic state, the window still
// mapped. The trays are both kinds a desktop has: an XEmbed system tray, and a StatusNotifierWatcher
// whose host the test switches on and off. The test target also defines TESSIVANE_X_TRAY (the
// XEmbed tray host) and TESSIVANE_SNI_WATCHER (the watcher).

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "panel_window.h"

namespace {

namespace fs = std::filesystem;
namespace x = tessivane::test::x;
using namespace std::chrono_literals;
using tessivane::test::panel::Install;
using tessivane::test::panel::Panel;

constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:test-token\n";

// The iconify requests the display's clients send to the root window, as a window manager would
// receive them.
class IconifyRequests {
 public:
  explicit IconifyRequests(Display* display)
      : display_(display), change_state_(XInternAtom(display, "WM_CHANGE_STATE", False)) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
  }
  // How many asked for `window` to become iconic, counting what has come so far.
  int count(Window window) {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change_state_ &&
          event.xclient.data.l[0] == IconicState)
        ++asked_[event.xclient.window];
    }
    return asked_[window];
  }

 private:
  Display* display_;
  Atom change_state_;
  std::map<Window, int> asked_;
};

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(50ms)) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

// How many lines of the file `path` begin with `prefix`.
int lines_starting(const fs::path& path, const std::string& prefix) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix);
  return count;
}

// The XEmbed tray host on the display, its lines kept in a file.
class TrayHost {
 public:
  explicit TrayHost(fs::path lines) : lines_(std::move(lines)) {
    int fd = open(lines_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = tessivane::test::spawn_program({TESSIVANE_X_TRAY}, {}, {.stdout_fd = fd, .stderr_path = {}});
    close(fd);
  }
  ~TrayHost() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool has(const std::string& prefix) const { return lines_starting(lines_, prefix) > 0; }

 private:
  fs::path lines_;
  pid_t pid_;
};

// The StatusNotifierWatcher on the session bus, told over its stdin whether a host is there. The
// pipe is close-on-exec: a panel started later must not hold the watcher's stdin open.
class Watcher {
 public:
  explicit Watcher(fs::path lines)
      : lines_(std::move(lines)),
        input_(popen(("exec " + std::string(TESSIVANE_SNI_WATCHER) + " >" + lines_.string()).c_str(), "we")) {}
  ~Watcher() {
    if (input_) pclose(input_);  // the watcher ends with its stdin
    fs::remove(lines_);
  }
  int lines(const std::string& prefix) const { return lines_starting(lines_, prefix); }
  // The bus connection of the item that registered last.
  std::string item() const {
    std::ifstream in(lines_);
    std::string last;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("item ")) last = line.substr(5);
    return last;
  }
  void tell(const char* line) {
    std::fprintf(input_, "%s\n", line);
    std::fflush(input_);
  }

 private:
  fs::path lines_;
  FILE* input_;
};

// The panel on a private install, its window on the screen, and what its closes asked for.
class CloseToTray : public ::testing::Test {
 protected:
  void start(const std::string& name) {
    install_.emplace(kEnv, name);
    ASSERT_TRUE(screen_.display());
    iconify_.emplace(screen_.display());
    panel_.emplace(*install_, "dashboard");
    ASSERT_TRUE(screen_.rendered_window(panel_->pid())) << "the window never showed its page";
  }
  fs::path folder() const { return fs::path(install_->errors_path()).parent_path(); }
  bool viewable() const { return ::viewable(screen_.display(), screen_.window()); }

  // A close asks for a minimise and leaves the window mapped; `why` names the desktop.
  void expect_minimised(const std::string& why) {
    const int before = iconify_->count(screen_.window());
    x::send_close_request(screen_.display(), screen_.window());
    EXPECT_TRUE(within(10s, [&] { return iconify_->count(screen_.window()) > before; }))
        << why << ": the close asked for no minimise";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(viewable()) << why << ": the close hid the window";
    EXPECT_EQ(kill(panel_->pid(), 0), 0) << why << ": the panel ended when its window was closed";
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
    EXPECT_EQ(kill(panel_->pid(), 0), 0) << why << ": the panel ended when its window was closed";
  }

  std::optional<Install> install_;
  x::ProgramScreen screen_;
  std::optional<IconifyRequests> iconify_;
  std::optional<Panel> panel_;
};

TEST_F(CloseToTray, MinimisesWithoutATrayAndHidesOnceATrayShowsTheIcon) {
  start("tessivane-close-to-tray");
  // The icon has had time to find no tray: the panel has been up for as long as its page took.
  expect_minimised("no tray");
  TrayHost tray(folder() / "tray.lines");
  ASSERT_TRUE(within(20s, [&] { return tray.has("docked "); })) << "the icon never docked in the tray";
  expect_hidden("the icon docked in a tray");
}

// A watcher alone shows no icon: only its host does, and the host may leave again.
TEST_F(CloseToTray, FollowsTheStatusNotifierHost) {
  Watcher watcher(fs::temp_directory_path() / ("tessivane-sni-watcher-" + std::to_string(getpid())));
  ASSERT_TRUE(within(10s, [&] { return watcher.lines("ready") == 1; })) << "the watcher did not start";
  start("tessivane-close-to-sni");
  ASSERT_TRUE(within(20s, [&] { return watcher.item() != ""; })) << "the tray's item never registered with the watcher";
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

}  // namespace

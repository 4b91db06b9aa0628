#pragma once
// The panel's window on a desktop whose trays the test brings and takes away (tray_desktop.h),
// for the tests of the close and of the tray: the panel on a private install, its window on the
// screen, what reached the root window, and the stand-in service beside it where a start at login
// needs one. No window manager runs on the virtual display, so the minimise is read as GTK asks a
// window manager for it: a WM_CHANGE_STATE message to the root window asking for the iconic
// state, the window still mapped. The test target also defines TESSIVANE_PREPARE_INSTALL and
// TESSIVANE_BUILD_DIR (the stand-in service's install script and its build).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/tray_wait.h"

#include "panel_window.h"
#include "tray_desktop.h"

namespace tessivane::test::tray {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::within;

inline constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:test-token\n";
// Past the panel's wait for a tray, with room for a loaded machine.
inline constexpr auto kPastTheWait = std::chrono::duration_cast<std::chrono::milliseconds>(shell::gtk::kTrayWait + 3s);

class TrayPanel : public ::testing::Test {
 protected:
  TrayPanel() : events_(screen_.display()) {}
  ~TrayPanel() override {
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    stop_service();
  }

  void prepare(const std::string& name) { install_.emplace(kEnv, name); }
  // The stand-in service beside the panel, writing its PID file `pid_delay` after its start.
  void add_service(std::chrono::milliseconds pid_delay) {
    fs::path dir = install_->panel().parent_path();
    ASSERT_EQ(run(std::string("'") + TESSIVANE_PREPARE_INSTALL + "' '" + TESSIVANE_BUILD_DIR + "' '" + dir.string() +
                  "' 0 >/dev/null"),
              0);
    std::ofstream(dir / "fake-service.conf", std::ios::app) << "pid_delay_ms=" << pid_delay.count() << "\n";
    service_pid_file_ = dir / "fake-service.pid";
  }
  void launch(std::vector<std::string> args) {
    args.insert(args.begin(), install_->panel().string());
    pid_ = spawn_program(args, install_->environment(), {.stdout_fd = -1, .stderr_path = install_->errors_path()});
  }
  void start(const std::string& name) {
    prepare(name);
    launch({"--tab=dashboard"});
    ASSERT_TRUE(screen_.rendered_window(pid_)) << "the window never showed its page";
  }
  fs::path folder() const { return fs::path(install_->errors_path()).parent_path(); }
  bool viewable() const { return desktop::viewable(screen_.display(), screen_.window()); }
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
  // The panel's window shown again, after having been hidden at least `unmaps` times.
  bool shown_again(std::chrono::milliseconds limit, int unmaps = 1) {
    return within(limit, [&] { return events_.unmaps(pid_) >= unmaps && window_shown(); });
  }
  // The panel's window hidden for the `unmaps`th time.
  bool hidden_again(std::chrono::milliseconds limit, int unmaps) {
    return within(limit, [&] { return events_.unmaps(pid_) >= unmaps && !window_shown(); });
  }
  int iconify_requests() {
    Window window = x::window_of(screen_.display(), pid_);
    return window ? events_.iconify_requests(window) : 0;
  }

  // Chooses "Exit" in the tray's menu over the session bus, as a StatusNotifierItem host does
  // (`bus` is the panel's connection); answers whether the menu's call had its reply.
  bool choose_exit_over_the_bus(const std::string& bus) {
    std::string menu =
        "gdbus call --session --dest " + bus + " --object-path /org/ayatana/NotificationItem/tessivane/Menu";
    fs::path layout = folder() / "menu.layout";
    if (run(menu + " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' >" + layout.string()) != 0) return false;
    std::ifstream in(layout);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto label = text.find("'label': <'Exit'>");
    auto open = label == std::string::npos ? label : text.rfind('(', label);
    if (open == std::string::npos) return false;
    std::string id = std::to_string(std::atoi(text.c_str() + open + 1));
    return run(menu + " --method com.canonical.dbusmenu.Event " + id + " clicked '<int32 0>' 0 >/dev/null") == 0;
  }
  // The panel ended by itself within `limit`, with `code`.
  bool ended_with(int code, std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = within(limit, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (ended) pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }

  x::ProgramScreen screen_;
  desktop::RootEvents events_;
  std::optional<panel::Install> install_;
  pid_t pid_ = -1;

 private:
  void stop_service() {
    if (service_pid_file_.empty()) return;
    std::ifstream in(service_pid_file_);
    if (pid_t pid = 0; in >> pid && pid > 0) kill(pid, SIGKILL);
  }
  fs::path service_pid_file_;
};

}  // namespace tessivane::test::tray

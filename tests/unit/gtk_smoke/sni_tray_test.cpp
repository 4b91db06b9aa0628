// The panel's window beside trays of the StatusNotifierItem kind: a StatusNotifierWatcher whose
// host comes and goes, told by the watcher's signals or not at all (a host that ends while its
// watcher stays, a watcher that cannot answer).
// The close hides the window only while a host shows the icon; a hidden window comes back
// minimised once none has shown it for the wait.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tray_panel.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessivane::test::run;
using tessivane::test::desktop::StatusNotifierHost;
using tessivane::test::desktop::Watcher;
using tessivane::test::desktop::within;
using tessivane::test::tray::kPastTheWait;
using tessivane::test::tray::TrayPanel;

class SniTray : public TrayPanel {
 protected:
  SniTray() : watcher_(fs::temp_directory_path() / ("tessivane-sni-watcher-" + std::to_string(getpid()))) {}
  void SetUp() override {
    ASSERT_TRUE(within(30s, [&] { return watcher_.lines("ready") == 1; })) << "the watcher did not start";
  }
  void item_registered() {
    ASSERT_TRUE(within(60s, [&] { return watcher_.item() != ""; }))
        << "the tray's item never registered with the watcher";
  }
  // The host's click on the icon, as a StatusNotifierItem host sends it.
  void activate_icon() {
    ASSERT_EQ(run("gdbus call --session --dest " + watcher_.item() +
                  " --object-path /org/ayatana/NotificationItem/tessivane"
                  " --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null"),
              0);
  }

  Watcher watcher_;
};

// A watcher alone shows no icon: only its host does, and the host may leave again. The window
// left open when the host goes stays as it is; the tray's Exit, chosen over the bus as a host
// chooses it, has its reply before the panel ends.
TEST_F(SniTray, FollowsTheHost) {
  start("tessivane-close-to-sni");
  item_registered();
  expect_minimised("a watcher without a host");

  watcher_.tell("host");
  expect_hidden("a watcher with a host");
  activate_icon();
  ASSERT_TRUE(within(10s, [&] { return viewable(); }));
  const int iconified = iconify_requests();
  watcher_.tell("nohost");
  ASSERT_TRUE(within(10s, [&] { return watcher_.lines("host 0") == 1; }));
  std::this_thread::sleep_for(kPastTheWait);
  EXPECT_EQ(iconify_requests(), iconified) << "the window open when the host went was minimised";
  expect_minimised("the host gone");

  EXPECT_TRUE(choose_exit_over_the_bus(watcher_.item())) << "the menu's Exit had no reply";
  EXPECT_TRUE(ended_with(0, 30s)) << "the tray's Exit did not end the panel with code 0";
}

// Ways a host goes that no signal of the watcher tells as such.
struct SilentGoing {
  const char* name;
  bool host_ends;  // the host's process ends; else the watcher's property can no longer be read
};

class HostGoesSilently : public SniTray, public ::testing::WithParamInterface<SilentGoing> {};

TEST_P(HostGoesSilently, AndTheHiddenWindowComesBack) {
  std::optional<StatusNotifierHost> host(
      std::in_place, fs::temp_directory_path() / ("tessivane-sni-host-" + std::to_string(getpid())));
  ASSERT_TRUE(within(30s, [&] { return host->registered() && watcher_.lines("host 1") == 1; }))
      << "the host did not register";
  start(std::string("tessivane-sni-") + GetParam().name);
  item_registered();
  expect_hidden("a watcher with a host");
  if (GetParam().host_ends)
    host.reset();
  else
    watcher_.tell("unreadable");
  EXPECT_TRUE(shown_again(kPastTheWait + 10s)) << GetParam().name << ": the hidden window never came back";
  EXPECT_TRUE(alive());
}

INSTANTIATE_TEST_SUITE_P(Ways, HostGoesSilently,
                         ::testing::Values(SilentGoing{"host-ends", true}, SilentGoing{"unreadable", false}),
                         [](const auto& info) {
                           return std::string(info.param.host_ends ? "HostEnds" : "Unreadable");
                         });

// A start at login on a desktop whose watcher has no host: the window comes back minimised and
// goes back to the tray when a host comes, but not once the user has opened it.
TEST_F(SniTray, AWindowShownForWantOfAHostGoesBackUnlessOpened) {
  prepare("tessivane-sni-start");
  launch({"--start-service"});
  item_registered();
  ASSERT_TRUE(shown_again(30s)) << "no host shows the icon, and the hidden window never came back";
  watcher_.tell("host");
  ASSERT_TRUE(hidden_again(20s, 2)) << "a host came, and the window stayed out of the tray";
  watcher_.tell("nohost");
  ASSERT_TRUE(shown_again(kPastTheWait + 10s, 2)) << "the host went, and the hidden window never came back";

  activate_icon();  // the user opens it, as the menu's "Open Config Panel" would
  std::this_thread::sleep_for(1s);
  watcher_.tell("host");
  ASSERT_TRUE(within(10s, [&] { return watcher_.lines("host 1") == 2; }));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(window_shown()) << "a host came, and took the window the user had opened";
}

}  // namespace

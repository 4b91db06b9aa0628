// The tray's update check: message boxes, the service stopped around an install, and the
// installer run only from a verified package.
#include "tray_fixture.h"

namespace tessivane::app::testing {
namespace {

using shell::MessageBoxSpec;

// The yes/no box expected before any download of the given version starts.
MessageBoxSpec available(const std::string& version) {
  return {"Update Available",
          "A new version of Tessivane is available: v" + version + "\n\nWould you like to download and install it now?",
          true};
}

// Compares title, text and the yes/no flag in order. A box too many, a box too few or a box out of
// order all fail.
bool same_boxes(const std::vector<MessageBoxSpec>& shown, const std::vector<MessageBoxSpec>& expected) {
  if (shown.size() != expected.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i].title != expected[i].title || shown[i].text != expected[i].text ||
        shown[i].yes_no != expected[i].yes_no)
      return false;
  return true;
}

// Lists the boxes in order, so a failure shows what actually appeared.
std::string describe(const std::vector<MessageBoxSpec>& boxes) {
  std::string text;
  for (const auto& b : boxes) text += "[" + b.title + ": " + b.text + (b.yes_no ? " (yes/no)]" : "]");
  return text;
}

class TrayUpdateTest : public TrayTest {
 protected:
  // Each test here starts with the default options. The tests that change update_options_ first
  // derive from TrayTest instead.
  void SetUp() override { start_panel(); }
  // Chooses "Check for Updates" and waits until `count` boxes were shown and the task is done.
  void check_for_updates(std::size_t count) {
    shell_.choose_tray_item("check_updates");
    // Waits for at least count boxes, with the default 15 s limit.
    ASSERT_TRUE(eventually([&] { return shell_.message_boxes_shown().size() >= count; }))
        << describe(shell_.message_boxes_shown());
  }
};

TEST_F(TrayUpdateTest, NoUpdateShowsOnlyNoUpdatesAndLeavesTheService) {
  const std::uint32_t pid = start_service();
  // A manifest listing the current version offers no update.
  server_.serve_manifest({{"version", "2.3.195"}, {"platforms", shell::Json::object()}});
  check_for_updates(1);
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(),
                         {{"No Updates", "You are running the latest version of Tessivane.", false}}))
      << describe(shell_.message_boxes_shown());
  // The same pid shows the service was neither stopped nor restarted.
  EXPECT_EQ(service_pid(), pid);
}

TEST_F(TrayUpdateTest, AFailedCheckIsReportedAndShown) {
  // A 500 reply to the manifest request makes the check itself fail.
  server_.serve_manifest_reply({500, "", ""});
  ::testing::internal::CaptureStderr();
  check_for_updates(1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(),
                         {{"Update Check Failed",
                           "Could not check for updates: The update server answered HTTP 500 Internal Server Error",
                           false}}))
      << describe(shell_.message_boxes_shown());
  // The same cause must appear both in the box and in the stderr log.
  EXPECT_NE(err.find("Update check failed: The update server answered HTTP 500 Internal Server Error\n"),
            std::string::npos)
      << err;
}

TEST_F(TrayUpdateTest, NoLeavesEverythingAsItWas) {
  const std::uint32_t pid = start_service();
  server_.publish("2.4.0", installer(), keys_.sign(installer(), "version:2.4.0"));
  // One "no" answer, given to the Update Available box.
  shell_.script_message_box_answers({false}, false);
  check_for_updates(1);
  // A fixed wait, since nothing is expected to happen that could be polled for.
  std::this_thread::sleep_for(300ms);  // room for anything that should not happen
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(), {available("2.4.0")})) << describe(shell_.message_boxes_shown());
  EXPECT_EQ(service_pid(), pid);
  // Only the manifest was fetched, never the package.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/update.json"});
  EXPECT_EQ(exit_code_, -100);
}

TEST_F(TrayUpdateTest, YesWithABadSignatureStopsShowsTheFailureAndStartsTheServiceAgain) {
  const std::uint32_t pid = start_service();
  // The signature covers installer(), but the package served has an extra line. Verification must
  // therefore reject it.
  server_.publish("2.4.0", installer() + "echo tampered\n", keys_.sign(installer(), "version:2.4.0"));
  shell_.script_message_box_answers({true, true}, true);
  ::testing::internal::CaptureStderr();
  check_for_updates(2);
  // The service restarts after the failure box, so the test polls for a running pid.
  bool restarted = eventually([&] { return service_pid().has_value(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string cause = "Update signature rejected: the package does not match its signature (tampered or corrupted download)";
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(),
                         {available("2.4.0"), {"Update Failed", "Failed to install update: " + cause, false}}))
      << describe(shell_.message_boxes_shown());
  EXPECT_NE(err.find("Update install failed: " + cause + "\n"), std::string::npos) << err;
  ASSERT_TRUE(restarted);
  EXPECT_NE(service_pid(), pid);  // it was stopped before the download and started after the box
  EXPECT_TRUE(fakes::FakeServiceInstall::wait_gone(pid, 2000));
  // No marker file means the installer script never ran.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(exit_code_, -100);
}

// A download that never ends on its own is ended by its pace, and the service comes back as after
// any failed download. The test's own pace (4 KiB/s after 1 s) stands for the product's.
TEST_F(TrayTest, YesWithADownloadBelowItsPaceStartsTheServiceAgain) {
  // Any download slower than 4096 bytes a second after a 1 s grace is ended.
  update_options_.package.pace = {.min_bytes_per_second = 4096, .grace = 1s};
  // Started by hand because the pace must be set in update_options_ before start_panel copies
  // them.
  start_panel();
  const std::uint32_t pid = start_service();
  server_.serve_manifest(
      server_.manifest_for("2.4.0", server_.package_url(), keys_.sign(installer(), "version:2.4.0")));
  // The package announces no length and has no byte limit, so only the pace check can end the
  // download.
  server_.serve_package_reply(fakes::StreamedPackage{std::nullopt, UINT64_MAX, 100, 100ms});
  shell_.script_message_box_answers({true, true}, true);
  ::testing::internal::CaptureStderr();
  shell_.choose_tray_item("check_updates");
  // A longer limit than the default 15 s, to leave room for the grace period and the pace check
  // before the failure box.
  ASSERT_TRUE(eventually([&] { return shell_.message_boxes_shown().size() >= 2; }, 20s))
      << describe(shell_.message_boxes_shown());
  bool restarted = eventually([&] { return service_pid().has_value(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string cause = "Could not download the update: the download fell below an average of 4096 bytes a second";
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(),
                         {available("2.4.0"), {"Update Failed", "Failed to install update: " + cause, false}}))
      << describe(shell_.message_boxes_shown());
  EXPECT_NE(err.find("Update install failed: " + cause + "\n"), std::string::npos) << err;
  ASSERT_TRUE(restarted);
  EXPECT_NE(service_pid(), pid);
  EXPECT_EQ(exit_code_, -100);
}

TEST_F(TrayUpdateTest, YesWithAGoodSignatureRunsTheInstallerQuietlyAndEndsWithZero) {
  const std::uint32_t pid = start_service();
  // The signed comment names the package's own file, so verification accepts it.
  server_.publish("2.4.0", installer(), keys_.sign(installer(), "version:2.4.0 file:tessivane-2.4.0-linux-x86_64"));
  // One "yes" answer, and no failure box is expected.
  shell_.script_message_box_answers({true}, false);
  check_for_updates(1);
  ASSERT_TRUE(eventually([&] { return exit_code_ == 0; }));
  // The installer received one argument, --quiet, and nothing else.
  ASSERT_TRUE(eventually([&] { return marker_text() == "--quiet\n"; })) << marker_text();
  // The service was stopped before installing and is not started again, because the panel ends
  // with code 0.
  EXPECT_FALSE(service_pid());
  EXPECT_TRUE(fakes::FakeServiceInstall::wait_gone(pid, 2000));
  EXPECT_TRUE(same_boxes(shell_.message_boxes_shown(), {available("2.4.0")})) << describe(shell_.message_boxes_shown());
}

TEST_F(TrayTest, AnUnusableUpdateServiceIsReportedWithoutABox) {
  // A key that is not Base64 text makes the update service unusable. start_panel still succeeds.
  update_options_.pubkey = "not-a-key";
  start_panel();
  ::testing::internal::CaptureStderr();
  shell_.choose_tray_item("check_updates");
  // A fixed wait, because no box appears that the test could wait for.
  std::this_thread::sleep_for(500ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Updater not available: Invalid update public key: not Base64 text\n"), std::string::npos) << err;
  EXPECT_TRUE(shell_.message_boxes_shown().empty());
  // No request reaches the server, so the check never got as far as the network.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tessivane::app::testing

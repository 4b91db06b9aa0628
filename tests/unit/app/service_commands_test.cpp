// The service commands through the command layer, against the real stand-in service.
#include "harness.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

using tessivane::shell::Json;
using tessivane::test::PanelHarness;

namespace {

// The counters checked here are what the service that PanelHarness installs reports on /health
// when it is not configured otherwise.
TEST(ServiceCommands, StartStatusStop) {
  PanelHarness panel;
  auto started = panel.call("start_service");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ((*started)["running"], true);
  EXPECT_EQ((*started)["uptime_secs"], 0);
  EXPECT_TRUE((*started)["version"].is_null()) << "a start never reads /health";

  // A second start is refused while the first is still running, so the expression yields the error
  // text.
  auto again = panel.call("start_service");
  EXPECT_EQ(again ? std::string("answered") : again.error(), "Service is already running");

  auto status = panel.call("get_service_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["pid"], (*started)["pid"]);
  EXPECT_EQ((*status)["version"], "9.9.9");
  EXPECT_EQ((*status)["sessions_today"], 3);
  EXPECT_EQ((*status)["commits_reviewed"], 5);
  EXPECT_EQ((*status)["hooks_triggered"], 8);

  auto stopped = panel.call("stop_service");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  // A successful stop answers with an empty Json.
  EXPECT_EQ(*stopped, Json());
  EXPECT_EQ((*panel.call("get_service_status"))["running"], false);
  // The stop has removed the PID file, so a further stop is refused with the PID-file message.
  auto none = panel.call("stop_service");
  EXPECT_EQ(none ? std::string("answered") : none.error(),
            "No PID file found \u2014 service may not be running");
}

// The /health reply has status 500, a negative count, a fractional count and a count given as a
// string. The version is still taken, and each of the three bad counters becomes null.
TEST(ServiceCommands, HealthReplyThatIsNotUsableLeavesCountersNull) {
  PanelHarness panel;
  panel.install().configure({{"health_status", "500"},
                             {"health_body", R"({"version":"1.2.3","sessionsToday":-1,"commitsReviewed":7.5,"hooksTriggered":"7"})"}});
  ASSERT_TRUE(panel.call("start_service").has_value());
  auto status = panel.call("get_service_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["version"], "1.2.3") << "the status code is not looked at";
  EXPECT_TRUE((*status)["sessions_today"].is_null());
  EXPECT_TRUE((*status)["commits_reviewed"].is_null());
  EXPECT_TRUE((*status)["hooks_triggered"].is_null());
  // force_kill_service ends this run's service, so status afterwards shows it not running.
  ASSERT_TRUE(panel.call("force_kill_service").has_value());
  EXPECT_EQ((*panel.call("get_service_status"))["running"], false);
}

// The service ignores the request to shut down, yet stop_service still answers and the process is
// gone within 2000 ms.
TEST(ServiceCommands, ServiceIgnoringShutdownIsKilled) {
  PanelHarness panel;
  panel.install().configure({{"shutdown", "ignore"}});
  ASSERT_TRUE(panel.call("start_service").has_value());
  auto pid = panel.install().service_pid();
  ASSERT_TRUE(pid);
  auto stopped = panel.call("stop_service");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_TRUE(tessivane::fakes::FakeServiceInstall::wait_gone(*pid, 2000));
}

TEST(ServiceCommands, ServiceDyingAtStartIsDiagnosed) {
  PanelHarness panel;
  // The configured standard error wraps the message in colour escapes, repeats its error prefix
  // and adds a stack line; the reported error keeps only the bare message line.
  panel.install().configure({{"start", "pid-then-die"},
                             {"stderr", "\\e[31merror: error: TELEGRAM_BOT_TOKEN is missing\\e[0m\\n    at main (x.js:1)"}});
  auto started = panel.call("start_service");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Service failed to start:\nTELEGRAM_BOT_TOKEN is missing");
}

// The service is started outside the panel without a PID file. The loop waits up to 100 × 20 ms =
// 2 s for a process of the service image to appear. Restart must then refuse, because such a
// process runs even though no PID file names it.
TEST(ServiceCommands, OrphanWithoutPidFileTripsTheGuard) {
  PanelHarness panel;
  panel.install().configure({{"start", "no-pid"}});
  panel.install().spawn_service_directly();
  // The orphan counts once it has become the service's image (after its exec).
  for (int i = 0; i < 100 && !*tessivane::platform::any_process_of_image(panel.install().settings().service_image); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto started = panel.call("restart_service");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("Service is already running (")) << started.error();
}

}  // namespace

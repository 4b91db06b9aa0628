// Service control against the real stand-in service, each test in its own install folder.
#include "service/control.h"
#include "service/paths.h"
#include "service/status.h"

#include "fake_install.h"
#include "http/client.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace tessivane::service {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServiceInstall;

// Each test gets its own FakeServiceInstall, which supplies the settings, an install folder and a
// configurable service. The helpers read and write the PID file and the service's stderr log.
class ServiceControlTest : public ::testing::Test {
 protected:
  const Settings& s() { return install.settings(); }
  fs::path pid_file() { return install.install_dir() / "tessivane.pid"; }
  void write_pid_file(const std::string& text) { std::ofstream(pid_file()) << text; }
  std::string stderr_log() {
    return platform::read_file(install.install_dir() / "logs" / "service-stderr.log").value_or("<none>");
  }
  // An error from start() is recorded as a non-fatal failure, and an empty ServiceStatus is
  // answered so that later checks fail on its fields instead of crashing.
  ServiceStatus started() {
    auto status = start(s());
    EXPECT_TRUE(status) << status.error();
    return status.value_or(ServiceStatus{});
  }

  FakeServiceInstall install;
};

TEST_F(ServiceControlTest, StartStatusStop) {
  ServiceStatus status = started();
  EXPECT_TRUE(status.running);
  ASSERT_TRUE(status.pid);
  // Right after start the uptime is 0 and no version is known yet.
  EXPECT_EQ(status.uptime_secs, 0u);
  EXPECT_FALSE(status.version);
  EXPECT_EQ(install.service_pid(), status.pid);

  auto now = service::status(s());
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->running);
  EXPECT_EQ(now->pid, status.pid);
  // uptime_secs only has to be present, since its value depends on timing.
  EXPECT_TRUE(now->uptime_secs);
  EXPECT_FALSE(now->version);  // only the health read fills it

  auto again = start(s());
  ASSERT_FALSE(again);
  // A second start is refused while the PID in the file is the live service.
  EXPECT_EQ(again.error(), "Service is already running");

  ASSERT_TRUE(stop(s()).has_value());
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(FakeServiceInstall::wait_gone(*status.pid, 2000));
  // Once stopped, status answers the default ServiceStatus, meaning not running with no fields
  // set, rather than an error.
  EXPECT_EQ(service::status(s()), ServiceStatus{});
  auto log = platform::read_file(install.data_dir() / "Tessivane" / "logs" / "service.log");
  ASSERT_TRUE(log);
  // stop first asks the service to shut down, and the service's own log records the request.
  EXPECT_NE(log->find("shutdown requested"), std::string::npos) << *log;
}

TEST_F(ServiceControlTest, HealthFillsVersionAndCounters) {
  // The service reads these keys and answers them in its health response.
  install.configure({{"version", "3.1.4"}, {"sessions_today", "7"}, {"commits_reviewed", "0"}, {"hooks_triggered", "12"}});
  started();
  auto status = status_with_health(s());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->version, "3.1.4");
  EXPECT_EQ(status->sessions_today, 7u);
  EXPECT_EQ(status->commits_reviewed, 0u);
  EXPECT_EQ(status->hooks_triggered, 12u);
}

TEST_F(ServiceControlTest, HealthOfAnErrorStatusStillCountsButASlowOneDoesNot) {
  // The health body is used even under a 500 status. The negative sessionsToday is dropped while
  // the version is kept.
  install.configure({{"health_status", "500"}, {"health_body", R"({"version":"5.0","sessionsToday":-1})"}});
  started();
  auto status = status_with_health(s());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->version, "5.0");
  EXPECT_FALSE(status->sessions_today);

  // With a 3 s delay the health read gives up, yet the status still reports running with a PID;
  // only the health fields stay empty.
  install.configure({{"delay_ms", "3000"}});  // read again at each request
  auto slow = status_with_health(s());
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->running);
  EXPECT_TRUE(slow->pid);
  EXPECT_FALSE(slow->version);
}

TEST_F(ServiceControlTest, HealthBodyWithATailAfterANulIsNoJson) {
  // The raw string holds a literal backslash-zero. The assertion below confirms the body arrives
  // with a real NUL byte followed by junk before the parse is tested.
  install.configure({{"health_body", R"({"version":"9.9","sessionsToday":7}\0junk)"}});
  ServiceStatus running = started();
  http::Request request;
  request.url = service_url(s(), "/health");
  auto raw = http::perform(request);
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_EQ(raw->body, std::string(R"({"version":"9.9","sessionsToday":7})") + '\0' + "junk") << "the stand-in's body";
  auto status = status_with_health(s());
  ASSERT_TRUE(status) << status.error();
  // The tail after the JSON object makes the whole body invalid, so no health field is filled.
  // Only running, the PID and the uptime remain.
  EXPECT_EQ(*status, (ServiceStatus{true, running.pid, status->uptime_secs, {}, {}, {}, {}}));
}

TEST_F(ServiceControlTest, NotRunningSendsNoHealthRequest) {
  // With no PID file, status_with_health answers the empty status.
  auto status = status_with_health(s());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ServiceStatus{});
}

TEST_F(ServiceControlTest, ServiceThatIgnoresShutdownIsKilledWithItsChildren) {
  // The service ignores the shutdown request and starts one child, so stop must end both the
  // service and its child within about 1 s.
  install.configure({{"shutdown", "ignore"}, {"child", "1"}});
  ServiceStatus status = started();
  ASSERT_TRUE(status.pid);
  auto child = install.child_pid();
  ASSERT_TRUE(child);
  ASSERT_TRUE(stop(s()).has_value());
  EXPECT_TRUE(FakeServiceInstall::wait_gone(*status.pid, 1000));
  EXPECT_TRUE(FakeServiceInstall::wait_gone(*child, 1000));
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(ServiceControlTest, ServiceThatDiesAtStartIsDiagnosed) {
  struct Case {
    std::string stderr_text;
    std::string error;
  } cases[] = {
      {R"(error: error: Missing TELEGRAM_BOT_TOKEN\n    at load (config.ts:3)\n)",
       "Service failed to start:\nMissing TELEGRAM_BOT_TOKEN"},
      {R"(\e[31merror: \e[0mport 1234 in use\n)", "Service failed to start:\nport 1234 in use"},
      {R"(at a (x.ts:1)\nat b (y.ts:2)\n)", "Service crashed on startup:\nat a (x.ts:1)\nat b (y.ts:2)"},
      {"", "Service started but exited immediately. Check logs or .env configuration."},
  };
  // In each case the service writes its PID file, prints the given text to stderr and exits. Raw
  // strings pass `\n` and `\e` as literal backslash sequences. A doubled "error:" prefix and
  // colour codes are stripped to leave the message. Stack lines alone give the crash wording, and
  // empty output gives the generic one. The PID file must be gone after each case.
  for (const auto& c : cases) {
    install.configure({{"start", "pid-then-die"}, {"stderr", c.stderr_text}});
    auto status = start(s());
    ASSERT_FALSE(status) << c.stderr_text;
    EXPECT_EQ(status.error(), c.error) << stderr_log();
    EXPECT_FALSE(fs::exists(pid_file()));
  }
}

TEST_F(ServiceControlTest, OrphanWithoutPidFileTripsTheGuard) {
  // In no-pid mode the service runs but writes no PID file, so only the image scan can find it.
  install.configure({{"start", "no-pid"}});
  std::uint32_t orphan = install.spawn_service_directly();
  // Polls up to 200 × 10 ms for the orphan to be recognised as the service.
  for (int i = 0; i < 200 && !is_service_running(s(), orphan); ++i) usleep(10'000);
  ASSERT_TRUE(is_service_running(s(), orphan));

  auto status = start(s());
  ASSERT_FALSE(status);
  const std::string& image = s().service_image;
  EXPECT_EQ(status.error(), "Service is already running (" + image +
                                " found, but PID file is missing or stale). Use Task Manager to terminate " +
                                image + ", or restart Windows.");

  // force_kill ends the orphan even though no PID file names it.
  ASSERT_TRUE(force_kill(s()).has_value());
  EXPECT_FALSE(is_service_running(s(), orphan));
  EXPECT_TRUE(force_kill(s()).has_value());  // nothing left to kill counts as success
}

TEST_F(ServiceControlTest, ForceKillRemovesAPidFileWhosePidIsGone) {
  ServiceStatus status = started();
  // Besides killing the service, force_kill deletes the PID file.
  ASSERT_TRUE(force_kill(s()).has_value());
  EXPECT_TRUE(FakeServiceInstall::wait_gone(*status.pid, 1000));
  EXPECT_FALSE(fs::exists(pid_file()));

  write_pid_file("garbage");  // an invalid PID file does not stop a forced kill
  EXPECT_TRUE(force_kill(s()).has_value());
  // The unparsable PID file is left in place.
  EXPECT_TRUE(fs::exists(pid_file()));
}

TEST_F(ServiceControlTest, RestartStopsAndStartsAgain) {
  ServiceStatus first = started();
  auto second = restart(s());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->running);
  // Restart yields a new PID with uptime back at 0, and the old process must end.
  EXPECT_NE(second->pid, first.pid);
  EXPECT_EQ(second->uptime_secs, 0u);
  EXPECT_TRUE(FakeServiceInstall::wait_gone(*first.pid, 1000));
}

TEST_F(ServiceControlTest, RestartWithoutPidFileJustStarts) {
  // With no PID file, restart succeeds even though a plain stop would report the missing file.
  auto status = restart(s());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
}

TEST_F(ServiceControlTest, LauncherThatNeverYieldsAPidFileIsReportedAfterEightSeconds) {
  // The launcher exits 3 without starting anything. start waits 8 s for a PID file and names that
  // exit code in its error.
  install.write_launcher("exit 3");
  auto status = start(s());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Service did not write its PID file within 8s (wscript exit=3). Check logs/service-stderr.log AND "
            "logs/vbs-launcher.log for startup errors.");
}

TEST_F(ServiceControlTest, LauncherGetsNoTelegramVariables) {
  setenv("TELEGRAM_CHAT_ID", "12345", 1);
  // The launcher prints the chat variable and its working folder to stderr, then execs the
  // service. The variable must be absent and the folder must be the install folder.
  install.write_launcher("echo \"chat=${TELEGRAM_CHAT_ID-unset} dir=$(pwd)\" >&2\nexec ./" + s().service_image +
                         " </dev/null >/dev/null");
  started();
  EXPECT_EQ(stderr_log(), "chat=unset dir=" + fs::canonical(install.install_dir()).string() + "\n");
}

TEST_F(ServiceControlTest, PidFileStatesWithoutAService) {
  // A live PID that is not the service counts as stale, so status answers not running and deletes
  // the file.
  write_pid_file(std::to_string(getpid()));  // a live process, but not the service: stale
  EXPECT_EQ(service::status(s()), ServiceStatus{});
  EXPECT_FALSE(fs::exists(pid_file()));

  auto no_file = stop(s());
  ASSERT_FALSE(no_file);
  // Unlike status, stop reports a missing PID file as an error.
  EXPECT_EQ(no_file.error(), "No PID file found \u2014 service may not be running");

  // The sign, the letter and the trailing CR/LF make the PID unparsable; status, stop and start
  // all report the same error.
  write_pid_file(" +7x\r\n");
  for (auto result : {service::status(s()).error(), stop(s()).error(), start(s()).error()})
    EXPECT_EQ(result, "Invalid PID in file: invalid digit found in string");
  // An empty file gives its own empty-string error.
  write_pid_file("");
  EXPECT_EQ(service::status(s()).error(), "Invalid PID in file: cannot parse integer from empty string");

  std::string own = std::to_string(getpid());
  // Pads the PID with spaces to exactly kPidFileReadLimit bytes. The spaces are tolerated, and the
  // file is still read and found stale.
  write_pid_file(own + std::string(service::kPidFileReadLimit - own.size(), ' '));
  EXPECT_EQ(service::status(s()), ServiceStatus{}) << "a file of exactly the bound is read (and stale)";
}

TEST_F(ServiceControlTest, MissingFilesAndFoldersAreNamed) {
  fs::path exe = install.install_dir() / s().service_image;
  fs::path launcher = install.install_dir() / "tessivane-service-hidden.sh";
  // Each step repairs one fault and exposes the next: the missing launcher, then the missing
  // executable, then a file standing where the logs folder must be created.
  fs::rename(launcher, install.root() / "launcher.sh");
  EXPECT_EQ(start(s()).error(), "VBS launcher not found: " + launcher.string() + ". Re-install Tessivane to fix this.");
  fs::remove(exe);
  EXPECT_EQ(start(s()).error(), "Service executable not found: " + exe.string() + ". Re-install Tessivane to fix this.");
  // A hard link to the service binary restores the executable without copying it.
  fs::create_hard_link(FakeServiceInstall::service_binary(), exe);
  fs::remove_all(install.install_dir() / "logs");
  std::ofstream(install.install_dir() / "logs") << "not a folder";
  EXPECT_TRUE(start(s()).error().starts_with("Failed to create stderr log: "));

  Settings no_exe = s();
  // An empty exe_path makes start fail. A bare file name with no folder part makes status fail
  // with its own error.
  no_exe.exe_path.clear();
  EXPECT_TRUE(start(no_exe).error().starts_with("Failed to get exe path: "));
  no_exe.exe_path = "tessivane-panel";
  EXPECT_EQ(service::status(no_exe).error(), "Failed to get exe directory");
}

}  // namespace
}  // namespace tessivane::service

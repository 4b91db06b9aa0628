// Telling the PID-named files of runs that have ended from those of runs that go on.
#include "platform/run_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessivane::platform {
namespace {

TEST(RunFiles, APidStandsRightAfterThePrefix) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"tessivane-tray-1234", 1234},
      {"tessivane-panel-1234-0123abcd.html", 1234},
      {"tessivane-panel-0123abcd.html", std::nullopt},  // a name without one
      {"tessivane-panel-12.html", std::nullopt},
      {"tessivane-panel-", std::nullopt},
      {"tessivane-panel-0-x.html", std::nullopt},
      {"tessivane-panel-99999999999-x.html", std::nullopt},
      {"other-1234", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string_view prefix = c.name.starts_with("tessivane-tray-") ? "tessivane-tray-" : "tessivane-panel-";
    EXPECT_EQ(run_pid_in_name(c.name, prefix), c.pid) << c.name;
  }
  EXPECT_EQ(run_pid_in_name(run_name("tessivane-x-") + "-y", "tessivane-x-"), static_cast<std::uint32_t>(getpid()));
}

// A run goes on while a live process of this program holds its PID; a PID that another program
// holds, or no live process, is a run that has ended.
TEST(RunFiles, ARunHasEndedUnlessALiveProcessOfThisProgramHoldsItsPid) {
  const pid_t copy = fork();  // this program, still running
  if (copy == 0) {
    pause();
    _exit(0);
  }
  pid_t other = -1;  // another program
  char program[] = "/bin/sleep", seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&other, program, nullptr, nullptr, argv, environ), 0);
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // Until it is a zombie: its entry stays until it is waited for.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);

  EXPECT_FALSE(run_has_ended(static_cast<std::uint32_t>(getpid())));
  EXPECT_FALSE(run_has_ended(static_cast<std::uint32_t>(copy)));
  EXPECT_TRUE(run_has_ended(static_cast<std::uint32_t>(other)));
  EXPECT_TRUE(run_has_ended(static_cast<std::uint32_t>(zombie)));
  EXPECT_FALSE(names_ended_run("tessivane-panel-" + std::to_string(copy) + "-x.html", "tessivane-panel-"));
  EXPECT_TRUE(names_ended_run("tessivane-panel-" + std::to_string(zombie) + "-x.html", "tessivane-panel-"));
  EXPECT_FALSE(names_ended_run("tessivane-panel-x.html", "tessivane-panel-")) << "no PID, no judgement";

  for (pid_t pid : {copy, other}) kill(pid, SIGKILL);
  for (pid_t pid : {copy, other, zombie}) waitpid(pid, nullptr, 0);
  EXPECT_TRUE(run_has_ended(static_cast<std::uint32_t>(copy)));
}

}  // namespace
}  // namespace tessivane::platform

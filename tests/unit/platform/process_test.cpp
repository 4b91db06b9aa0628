/*
 * Tests the platform process layer on Linux. It covers launching detached children through
 * /bin/sh, polling them for exit, recognising processes by image name, and killing either a
 * process tree or every process of an image. Each test copies /bin/sleep into a private folder
 * under a name that carries this process's PID, so image scans match only this run's sleepers.
 * Where the shell runs `exec`, the child itself becomes that image. TearDown kills whatever of the
 * image is left before removing the folder, so a failed assertion leaves no sleeper running.
 */
#include "platform/files.h"
#include "platform/process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of /bin/sleep under a name no other test uses, so that image scans only see ours.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fakes::make_private_dir("tessivane-process");
    // The PID suffix keeps two test binaries running at the same time from seeing or killing each
    // other's sleepers.
    image = "tsv-sleep-" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", root / image);
  }
  void TearDown() override {
    (void)kill_image_processes(image);
    fs::remove_all(root);
  }

  // Launches /bin/sh in root with no variables removed and stderr_fd as the log descriptor. A
  // failed launch records a non-fatal failure and answers 0, which the later checks treat as no
  // process.
  std::uint32_t start(const std::vector<std::string>& shell_args, int stderr_fd = -1) {
    auto pid = start_detached({"/bin/sh", shell_args, root, {}, stderr_fd});
    EXPECT_TRUE(pid) << pid.error();
    return pid.value_or(0);
  }

  std::string sleeper() const { return (root / image).string(); }

  // Waits for a child of this test to end and answers its exit code.
  static std::optional<int> wait_exit(std::uint32_t pid) {
    // 500 polls 10 ms apart give the child about 5 s. The answer is nullopt both when the poll
    // itself fails and when the child never ends, so comparing it with an exit code then fails.
    for (int i = 0; i < 500; ++i) {
      auto ended = poll_child_exit(pid);
      if (!ended) return std::nullopt;
      if (*ended) return **ended;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Retries every 10 ms for about 3 s, for states that show only once the child has exec'd or
  // died.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path root;
  std::string image;
};

TEST_F(ProcessTest, ImageChecksSeeOnlyLiveProcessesOfThatName) {
  // `exec` replaces the shell, so the PID that start() answers is the sleeper itself.
  auto pid = start({"-c", "exec " + sleeper() + " 30"});
  ASSERT_TRUE(eventually([&] { return is_process_of_image(pid, image); }));
  // Image names must match exactly; one extra character is no match.
  EXPECT_FALSE(is_process_of_image(pid, image + "x"));
  EXPECT_FALSE(is_process_of_image(getpid(), image));
  // PID 0 and the largest 32-bit value belong to no real process and must answer false rather than
  // fail.
  EXPECT_FALSE(is_process_of_image(0, image));
  EXPECT_FALSE(is_process_of_image(4294967295u, image));
  // The scan answers an optional-like bool, so comparing it with true checks both that the scan
  // worked and that it found the sleeper.
  EXPECT_EQ(any_process_of_image(image), true);

  kill(static_cast<pid_t>(pid), SIGKILL);
  // Not yet reaped: a zombie is no longer the program.
  ASSERT_TRUE(eventually([&] { return !is_process_of_image(pid, image); }));
  EXPECT_EQ(any_process_of_image(image), false);
  // Waiting reaps the zombie. A child ended by SIGKILL is reported as 128 plus the signal number,
  // so 137.
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
}

TEST_F(ProcessTest, KillTreeEndsTheProcessAndItsDescendants) {
  // Here the shell does not exec. It stays as parent of two background sleepers, so the tree is
  // /bin/sh plus two processes of the image.
  auto root_pid = start({"-c", sleeper() + " 30 & " + sleeper() + " 30 & wait"});
  ASSERT_TRUE(eventually([&] {
    auto found = any_process_of_image(image);
    return found && *found;
  }));
  // An exit_code of 0 means the tree was killed; error_output explains anything else.
  auto result = kill_process_tree(root_pid);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0) << result->error_output;
  EXPECT_EQ(any_process_of_image(image), false);
  EXPECT_EQ(wait_exit(root_pid), 128 + SIGKILL);

  // Killing the same PID again once it is reaped, or killing PID 0, answers kKillNotFound as a
  // result rather than as an error.
  auto again = kill_process_tree(root_pid);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->exit_code, kKillNotFound);
  EXPECT_EQ(kill_process_tree(0)->exit_code, kKillNotFound);
}

TEST_F(ProcessTest, KillImageEndsEveryProcessOfTheImage) {
  EXPECT_EQ(kill_image_processes(image)->exit_code, kKillNotFound);
  auto a = start({"-c", "exec " + sleeper() + " 30"});
  auto b = start({"-c", "exec " + sleeper() + " 30"});
  ASSERT_TRUE(eventually([&] { return is_process_of_image(a, image) && is_process_of_image(b, image); }));
  auto result = kill_image_processes(image);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0) << result->error_output;
  EXPECT_FALSE(is_process_of_image(a, image));
  EXPECT_FALSE(is_process_of_image(b, image));
  wait_exit(a);
  wait_exit(b);
}

TEST_F(ProcessTest, LaunchGetsWorkingFolderStderrFileAndFilteredEnvironment) {
  setenv("TELEGRAM_BOT_TOKEN", "secret", 1);
  setenv("TESSIVANE_KEPT", "kept", 1);
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: must still not reach the child
  // dup2 gives descriptor 57 without close-on-exec as well, so only the launcher's own closing of
  // extra descriptors keeps it out of the shell.
  ASSERT_GE(::dup2(leaked, 57), 0);
  int log = ::open((root / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto spec = LaunchSpec{"/bin/sh",
                         {"-c", "pwd >&2; echo \"${TELEGRAM_BOT_TOKEN-unset} $TESSIVANE_KEPT\" >&2; "
                                "[ -e /proc/$$/fd/57 ] && echo leaked >&2; exit 7"},
                         root,
                         {"TELEGRAM_BOT_TOKEN"},
                         log};
  auto pid = start_detached(spec);
  ::close(log);
  ::close(57);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_exit(*pid), 7);
  auto text = read_file(root / "stderr.log");
  ASSERT_TRUE(text);
  // pwd prints the resolved folder, so root is canonicalised before the comparison. `${VAR-unset}`
  // prints "unset" only when the variable is absent, not when it is empty, and no "leaked" line
  // may appear.
  EXPECT_EQ(*text, fs::canonical(root).string() + "\nunset kept\n");
}

TEST_F(ProcessTest, StillRunningChildIsReportedAndAFailedLaunchIsAnError) {
  auto pid = start({"-c", "exec " + sleeper() + " 30"});
  // Right after the start the child is alive, so the poll succeeds but holds no exit code.
  auto ended = poll_child_exit(pid);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);

  // A program path that does not exist must make start_detached itself fail, rather than yield a
  // PID that exits later.
  auto missing = start_detached({root / "no-such-program", {}, root, {}, -1});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tessivane::platform

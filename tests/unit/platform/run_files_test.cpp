// Telling the entries of runs that go on from those of runs that have ended, by the lock each run
// holds on its own.
#include "platform/run_files.h"
#include "child_wait.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <utility>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPrefix = "tessivane-x-";

// Runs `body` in a child process of its own, so that what it installs (signal handlers, limits)
// stays there, and yields the child's wait status. A child that still runs after 20 s (a handler
// that loops instead of ending it) is killed and fails the test.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (auto status = fakes::wait_for_exit(pid, 20s)) return *status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ADD_FAILURE() << "the child still ran 20 s on";
  return -1;
}

// A child process that holds the lock on `path` until it is let go or killed; `then_exec` makes
// it go on as another program (sleep) that inherits the lock, `own_namespace` holds it from a
// grandchild in a PID namespace of its own. Not `held` when the child could not take the lock.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  bool held = false;

  Holder(const fs::path& path, bool then_exec = false, bool own_namespace = false) {
    int ready[2], wait[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]), ::close(wait[1]);
      if (own_namespace && (::unshare(CLONE_NEWPID) != 0 || !in_new_namespace(path, ready[1], wait[0]))) ::_exit(1);
      hold(path, ready[1], wait[0], then_exec);
    }
    ::close(ready[1]), ::close(wait[0]);
    release = wait[1];
    char byte = 0;
    held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // A holder in another namespace ends when it is let go; one that went on as sleep, when killed.
  ~Holder() {
    if (release >= 0) ::close(release);
    kill();
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }

 private:
  [[noreturn]] static void hold(const fs::path& path, int ready, int wait, bool then_exec) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready, "x", 1);
    if (then_exec) ::execl("/bin/sleep", "sleep", "600", nullptr);
    char byte;
    (void)!::read(wait, &byte, 1);
    ::_exit(0);
  }
  // The first child after unshare is the new namespace's first process; this one waits for it.
  static bool in_new_namespace(const fs::path& path, int ready, int wait) {
    const pid_t inner = ::fork();
    if (inner == 0) hold(path, ready, wait, false);
    ::close(ready), ::close(wait);
    int status = 0;
    ::_exit(inner > 0 && ::waitpid(inner, &status, 0) == inner ? 0 : 1);
  }
};

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override { root = fakes::make_private_dir("tessivane-runfiles"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(root / name / "inside");
    std::ofstream(root / name / "inside" / "file") << "left";
    return root / name;
  }
  bool there(const std::string& name) { return fs::exists(fs::symlink_status(root / name)); }
  fs::path root;
};

// Whoever holds an entry, whichever program and however it got the lock, keeps it; an entry whose
// holder has ended, or that never had one (left by an earlier build), goes, with all inside it.
TEST_F(RunFiles, ASweepRemovesOnlyTheEntriesThatNoRunHolds) {
  std::vector<std::unique_ptr<Holder>> holders;
  std::vector<HeldEntry> held;
  const auto child = [&](const fs::path& path, bool then_exec) {
    holders.push_back(std::make_unique<Holder>(path, then_exec));
    ASSERT_TRUE(holders.back()->held) << path;
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    bool kept;
  };
  const Case cases[] = {
      {"tessivane-x-live-child", [&](const std::string& n) { child(folder(n), false); }, true},
      {"tessivane-x-live-program", [&](const std::string& n) { child(folder(n), true); }, true},
      {"tessivane-x-killed",
       [&](const std::string& n) {
         child(folder(n), false);
         holders.back()->kill();
       },
       false},
      {"tessivane-x-file-of-a-live-child",
       [&](const std::string& n) {
         std::ofstream(root / n) << "page";
         child(root / n, false);
       },
       true},
      {"tessivane-x-file-of-an-earlier-build", [&](const std::string& n) { std::ofstream(root / n) << "page"; }, false},
      {"tessivane-x-folder-of-an-earlier-build", [&](const std::string& n) { folder(n); }, false},
      {"tessivane-x-link", [&](const std::string& n) { fs::create_directory_symlink(folder("target"), root / n); },
       true},
      {"tessivane-x-fifo", [&](const std::string& n) { ASSERT_EQ(::mkfifo((root / n).c_str(), 0600), 0); }, true},
      {"other-unheld", [&](const std::string& n) { folder(n); }, true},
  };
  for (const Case& c : cases) c.make(c.name);
  // This process's own entries count as held too, and a program it started holds none of them on.
  auto own = make_held_folder(root, kPrefix);
  ASSERT_TRUE(own) << own.error().message;
  auto released = make_held_folder(root, kPrefix);
  ASSERT_TRUE(released) << released.error().message;
  pid_t started = -1;
  char program[] = "/bin/sleep", seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&started, program, nullptr, nullptr, argv, environ), 0);
  const fs::path released_path = released->path();
  released = HeldEntry();

  remove_unheld_entries(root, kPrefix);
  for (const Case& c : cases) EXPECT_EQ(there(c.name), c.kept) << c.name;
  EXPECT_TRUE(there("target/inside/file")) << "what a link points to stays";
  EXPECT_TRUE(fs::exists(own->path()));
  EXPECT_FALSE(fs::exists(released_path));
  ::kill(started, SIGKILL);
  ::waitpid(started, nullptr, 0);
}

// Only names of the prefix and the suffix are swept, and a held entry removed goes at once.
TEST_F(RunFiles, TheSweepKeepsToItsNamesAndAHeldFileIsNewAndPrivate) {
  auto dir = Folder::open(root);
  ASSERT_TRUE(dir);
  fs::create_symlink(root / "elsewhere", root / "tessivane-x-taken.html");
  auto taken = write_held_file(*dir, root, "tessivane-x-taken.html", 0600, "page");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, EEXIST);
  EXPECT_FALSE(fs::exists(root / "elsewhere")) << "nothing was written through the link";

  auto page = write_held_file(*dir, root, "tessivane-x-page.html", 0600, "page");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->path(), root / "tessivane-x-page.html");
  EXPECT_EQ(fs::status(page->path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(root / "tessivane-x-notes.txt") << "unheld";
  std::ofstream(root / "tessivane-x-.html") << "unheld";  // no run makes a name with nothing between
  std::ofstream(root / "tessivane-x-old.html") << "unheld";
  remove_unheld_entries(root, kPrefix, ".html");
  EXPECT_TRUE(fs::exists(page->path()));
  EXPECT_TRUE(fs::exists(root / "tessivane-x-notes.txt"));
  EXPECT_TRUE(fs::exists(root / "tessivane-x-.html"));
  EXPECT_FALSE(fs::exists(root / "tessivane-x-old.html"));

  auto made = make_held_folder(root, kPrefix);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->path().filename().string().starts_with(kPrefix));
  EXPECT_EQ(fs::status(made->path()).permissions(), fs::perms::owner_all);
  for (HeldEntry* entry : {&*page, &*made}) {
    const fs::path path = entry->path();
    entry->remove();
    EXPECT_FALSE(entry->held());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
}

// A write that fails part way (here at the file size limit) leaves no partial file behind.
TEST_F(RunFiles, AFailedWriteLeavesNoPartOfTheFile) {
  auto dir = Folder::open(root);
  ASSERT_TRUE(dir);
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 3;
    auto written = write_held_file(*dir, root, "tessivane-x-page.html", 0600, std::string(64 * 1024, 'p'));
    if (written) return 1;
    return written.error().code == EFBIG ? 0 : 2;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tessivane-x-page.html")));
}

// A signal that ends the run takes the file with it and still ends the run as it would have; one
// that the run was started to ignore (as nohup does) stays ignored, and the file stays.
TEST_F(RunFiles, AnEndingSignalTakesTheFileAndAnIgnoredOneStaysIgnored) {
  struct Case {
    const char* what;
    int signal_number;
    bool ignored;
  };
  const fs::path file = root / "tessivane-x-page.html";
  for (const Case& c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGHUP", SIGHUP, false},
                        Case{"SIGHUP under nohup", SIGHUP, true}, Case{"SIGINT ignored", SIGINT, true}}) {
    SCOPED_TRACE(c.what);
    std::ofstream(file) << "page";
    const int status = in_child([&] {
      if (c.ignored) ::signal(c.signal_number, SIG_IGN);
      if (!remove_file_on_exit_signals(file.string())) return 2;
      ::raise(c.signal_number);
      return 0;
    });
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_TRUE(fs::exists(file));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "wait status " << status;
      EXPECT_FALSE(fs::exists(file));
    }
    fs::remove(file);
  }
}

// The path waits for the signal in a buffer of the longest path the system opens: a path of that
// length is taken, one longer refused rather than written past the buffer's end.
TEST(RemovalOnExitSignals, TakesThePathUpToTheLongestTheSystemOpens) {
  for (const auto& [length, taken] : {std::pair{kLongestPath, true}, std::pair{kLongestPath + 1, false}}) {
    SCOPED_TRACE(length);
    const std::string path = "/" + std::string(length - 1, 'x');
    const int status = in_child([&] { return remove_file_on_exit_signals(path) ? 0 : 1; });
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), taken ? 0 : 1);
  }
}

// Another user's entry stays, whether held or not, and so does one held from another PID
// namespace, where this run's PIDs mean nothing. Both need root to set up.
TEST_F(RunFiles, KeepsOtherUsersEntriesAndThoseHeldInAnotherPidNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's entry and a PID namespace";
  const fs::path theirs = folder("tessivane-x-theirs");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const fs::path elsewhere = folder("tessivane-x-other-namespace");
  Holder holder(elsewhere, false, true);
  if (!holder.held) GTEST_SKIP() << "no PID namespace can be made here (unshare: CLONE_NEWPID refused)";
  remove_unheld_entries(root, kPrefix);
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(elsewhere));
  ::close(std::exchange(holder.release, -1));
  ::waitpid(std::exchange(holder.pid, -1), nullptr, 0);
  remove_unheld_entries(root, kPrefix);
  EXPECT_FALSE(fs::exists(elsewhere)) << "once its holder has ended";
  EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace
}  // namespace tessivane::platform

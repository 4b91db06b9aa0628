#include "platform/folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tessivane-folder-XXXXXX";
    root = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// Two openings of one folder stand for two processes: the lock belongs to the opening, so the
// second waits its limit out while the first holds it, and gets it once the first is gone.
TEST_F(FolderTest, TheLockIsExclusiveBoundedAndEndsWithItsHolder) {
  auto second = Folder::open(root);
  ASSERT_TRUE(second);
  {
    auto first = Folder::open(root);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->lock_exclusive(milliseconds(50)));
    auto refused = second->lock_exclusive(milliseconds(50));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EWOULDBLOCK);
    EXPECT_EQ(refused.error().message, "still held by another process after 50 ms");
  }
  EXPECT_TRUE(second->lock_exclusive(milliseconds(50)));
}

// A program started while the lock is held (the service, started in the middle of a save) must
// not take the lock along: once the holder lets go, the next writer has it at once, with that
// program still running. posix_spawn returns only after the child has started its program, so
// the descriptors it has then are the ones it keeps.
TEST_F(FolderTest, AProgramStartedUnderTheLockDoesNotKeepIt) {
  struct Child {
    pid_t pid = -1;
    ~Child() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } child;
  {
    auto holder = Folder::open(root);
    ASSERT_TRUE(holder && holder->lock_exclusive(milliseconds(50)));
    char program[] = "/bin/sleep", seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child.pid, program, nullptr, nullptr, argv, environ), 0);
  }
  auto next = Folder::open(root);
  ASSERT_TRUE(next);
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the program ended before the lock was tried";
  auto locked = next->lock_exclusive(milliseconds(0));
  EXPECT_TRUE(locked) << locked.error().message;
}

}  // namespace
}  // namespace tessivane::platform

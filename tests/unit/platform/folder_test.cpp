#include "platform/folder.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <optional>
#include <vector>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A program started by posix_spawn, which returns only after the child has started its program,
// so that the descriptors it has then are the ones it keeps.
struct Program {
  pid_t pid = -1;
  Program() {
    char program[] = "/bin/sleep", seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Program() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // What its open descriptors name.
  std::vector<fs::path> open_paths() const {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      paths.push_back(fs::read_symlink(entry.path(), ec));
    return paths;
  }
};

// The folder that holds a private file is the user's alone; one above it is the user's or the
// system's, and others may rename nothing in it: not writable by them, or sticky. An error is the
// reason that follows the folder's name.
TEST(FolderPolicy, APrivateFolderAndTheFoldersAboveIt) {
  constexpr unsigned kUser = 1000, kOther = 1001, kSystem = 0;
  struct Case {
    FolderInfo folder;
    std::string as_private, as_above;  // empty: fit
  };
  const std::string others_write = "may be written by other users and is not sticky (mode ";
  const Case cases[] = {
      {{kUser, 0700}, "", ""},
      {{kUser, 0755}, "is open to other users (mode 0755)", ""},
      {{kUser, 0701}, "is open to other users (mode 0701)", ""},
      {{kUser, 0710}, "is open to other users (mode 0710)", ""},
      {{kUser, 02700}, "", ""},
      {{kUser, 0720}, "is open to other users (mode 0720)", others_write + "0720)"},
      {{kUser, 0702}, "is open to other users (mode 0702)", others_write + "0702)"},
      {{kSystem, 01777}, "belongs to another user", ""},
      {{kSystem, 0777}, "belongs to another user", others_write + "0777)"},
      {{kSystem, 0755}, "belongs to another user", ""},
      {{kOther, 0700}, "belongs to another user", "belongs to another user"},
      {{kOther, 01777}, "belongs to another user", "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.folder.owner << ", mode " << std::oct << c.folder.mode);
    const auto as_private = check_private_folder(c.folder, kUser);
    EXPECT_EQ(as_private ? "" : as_private.error(), c.as_private);
    const auto as_above = check_folder_above_private(c.folder, kUser);
    EXPECT_EQ(as_above ? "" : as_above.error(), c.as_above);
  }
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override { root = fakes::make_private_dir("tessivane-folder"); }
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
// program still running.
TEST_F(FolderTest, AProgramStartedUnderTheLockDoesNotKeepIt) {
  std::optional<Program> program;
  {
    auto holder = Folder::open(root);
    ASSERT_TRUE(holder && holder->lock_exclusive(milliseconds(50)));
    program.emplace();
    ASSERT_GT(program->pid, 0);
  }
  auto next = Folder::open(root);
  ASSERT_TRUE(next);
  EXPECT_TRUE(program->running()) << "the program ended before the lock was tried";
  auto locked = next->lock_exclusive(milliseconds(0));
  EXPECT_TRUE(locked) << locked.error().message;
}

// Nor does it hold the file being written: it would keep the settings' text open and could
// write into the file that becomes them.
TEST_F(FolderTest, AProgramStartedWhileAFileIsMadeHoldsNeitherItNorTheFolder) {
  auto folder = Folder::open(root);
  ASSERT_TRUE(folder);
  auto fd = folder->create_fresh("new", 0600);
  ASSERT_TRUE(fd) << fd.error().message;
  Program program;
  ASSERT_TRUE(program.running());
  auto paths = program.open_paths();
  ::close(*fd);
  EXPECT_FALSE(paths.empty()) << "its descriptors could not be read";
  for (const auto& path : paths) EXPECT_NE(path.parent_path(), root) << path;
  for (const auto& path : paths) EXPECT_NE(path, root);
}

// open_entry takes the folder of that very name, never one that a link there leads to.
TEST_F(FolderTest, AnEntryIsOpenedOnlyWhereNoLinkStands) {
  fs::create_directory_symlink(root, root.string() + "-link");
  auto linked = Folder::open_entry(root.string() + "-link");
  fs::remove(root.string() + "-link");
  EXPECT_FALSE(linked);
  EXPECT_TRUE(Folder::open(root));
  auto info = folder_info(root);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->owner, effective_user());
  EXPECT_EQ(info->mode, 0700u);
}

}  // namespace
}  // namespace tessivane::platform

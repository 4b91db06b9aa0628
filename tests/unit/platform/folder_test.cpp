#include "platform/folder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessivane::platform

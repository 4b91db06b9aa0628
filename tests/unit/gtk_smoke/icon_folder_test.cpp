// The tray icon's folder: what a run's start removes of the folders under its base, told by
// their locks, and the folder going with its run. No display.
#include "shell/gtk/icon_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessivane::shell::gtk {
namespace {

namespace fs = std::filesystem;

class IconFolderTest : public ::testing::Test {
 protected:
  IconFolderTest() : base_(fs::temp_directory_path() / ("tessivane-icon-folder-test-" + std::to_string(getpid()))) {
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  ~IconFolderTest() override { fs::remove_all(base_); }

  // A folder as a run that ended leaves it: named as a run names it, holding its icon, unlocked.
  fs::path ended_run_folder(const std::string& name) {
    fs::create_directories(base_ / name);
    std::ofstream(base_ / name / "tessivane-tray.png") << "png";
    return base_ / name;
  }

  fs::path base_;
};

TEST_F(IconFolderTest, RemovesEndedRunsFoldersAndKeepsLiveOnesWhateverTheirNames) {
  auto live = IconFolder::make({base_});
  ASSERT_TRUE(live);
  // A live run whose process id this run cannot see (it runs in another PID namespace).
  auto elsewhere = IconFolder::make({base_});
  ASSERT_TRUE(elsewhere);
  fs::path renamed = base_ / "tessivane-tray-999999999-other";
  fs::rename(elsewhere->path(), renamed);
  // Ended runs, one of them under this very process's id.
  fs::path ended = ended_run_folder("tessivane-tray-999999998-abcdef");
  fs::path ended_here = ended_run_folder("tessivane-tray-" + std::to_string(getpid()));
  fs::path unrelated = ended_run_folder("tessivane-other");
  // A link in a folder's place: the link goes, what it points to stays.
  fs::path target = ended_run_folder("kept-target");
  fs::create_directory_symlink(target, base_ / "tessivane-tray-1-link");

  auto next = IconFolder::make({base_});
  ASSERT_TRUE(next);
  EXPECT_TRUE(fs::is_directory(live->path()));
  EXPECT_TRUE(fs::is_directory(renamed));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended_here));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "tessivane-tray-1-link")));
  EXPECT_TRUE(fs::exists(target / "tessivane-tray.png"));
}

TEST_F(IconFolderTest, APrivateFolderThatGoesWithItsRun) {
  fs::path path;
  {
    auto folder = IconFolder::make({base_ / "no-such-base", base_});
    ASSERT_TRUE(folder);
    path = folder->path();
    EXPECT_EQ(path.parent_path(), base_) << "a base that takes no folder is passed over";
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(IconFolder::make({base_ / "no-such-base"}));
}

}  // namespace
}  // namespace tessivane::shell::gtk

#include "platform/autostart.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessivane::platform {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fakes::make_private_dir("tessivane-autostart");
    settings.exe_path = root / "opt" / "Tessivane Panel" / "tessivane-panel";
    settings.autostart_dir = root / "config" / "autostart";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string entry_text() const {
    std::ifstream in(settings.autostart_dir / "Tessivane.desktop");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root;
  Settings settings;
};

TEST_F(AutostartTest, OffWhenNeitherFolderNorEntryExists) {
  EXPECT_EQ(get_auto_start(settings), false);
  EXPECT_TRUE(set_auto_start(settings, false).has_value());  // off when already off
  EXPECT_EQ(get_auto_start(settings), false);
}

TEST_F(AutostartTest, EnableWritesOneEntryWithTheQuotedPathAndDisableRemovesIt) {
  ASSERT_TRUE(set_auto_start(settings, true).has_value());
  std::string first = entry_text();
  ASSERT_TRUE(set_auto_start(settings, true).has_value());
  EXPECT_EQ(entry_text(), first);
  EXPECT_NE(first.find("\nExec=\"" + settings.exe_path.string() + "\" --start-service\n"), std::string::npos)
      << first;
  EXPECT_TRUE(first.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(get_auto_start(settings), true);
  EXPECT_FALSE(fs::exists(settings.autostart_dir / "Tessivane.desktop.tmp"));

  ASSERT_TRUE(set_auto_start(settings, false).has_value());
  EXPECT_EQ(get_auto_start(settings), false);
}

TEST_F(AutostartTest, AnyEntryOfThatNameCountsAsOn) {
  fs::create_directories(settings.autostart_dir / "Tessivane.desktop");  // not even a file
  EXPECT_EQ(get_auto_start(settings), true);
  fs::remove(settings.autostart_dir / "Tessivane.desktop");
  std::ofstream(settings.autostart_dir / "Tessivane.desktop") << "[Desktop Entry]\nExec=/elsewhere\n";
  EXPECT_EQ(get_auto_start(settings), true);
}

TEST_F(AutostartTest, FailuresNameTheirStep) {
  fs::create_directories(settings.autostart_dir.parent_path());
  std::ofstream(settings.autostart_dir) << "a file where the folder should be";
  auto read = get_auto_start(settings);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Failed to open registry key: ")) << read.error();
  auto set = set_auto_start(settings, true);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("Failed to open registry key: ")) << set.error();

  fs::remove(settings.autostart_dir);
  Settings no_exe = settings;
  no_exe.exe_path.clear();
  no_exe.exe_path_error = "No such file or directory";  // what the start-up read answered
  auto enabled = set_auto_start(no_exe, true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Failed to get exe path: No such file or directory");
  EXPECT_FALSE(fs::exists(settings.autostart_dir / "Tessivane.desktop"));
  EXPECT_EQ(get_auto_start(no_exe), false);
}

// Neither XDG_CONFIG_HOME nor HOME named a folder: there is no key to open, and the working
// directory, where a stray entry waits, is never read, written or cleared.
TEST_F(AutostartTest, NoFolderIsAnOpenFailureAndTheWorkingDirectoryIsLeftAlone) {
  fs::path cwd = root / "cwd";
  fs::create_directories(cwd);
  std::ofstream(cwd / "Tessivane.desktop") << "[Desktop Entry]\n";
  fs::path before = fs::current_path();
  fs::current_path(cwd);
  const std::string failure = "Failed to open registry key: " + std::string(kNoAutostartFolder);
  for (const char* dir : {"", "autostart"}) {
    Settings none = settings;
    none.autostart_dir = dir;
    auto read = get_auto_start(none);
    EXPECT_EQ(read ? "answered " + std::to_string(*read) : read.error(), failure) << "'" << dir << "'";
    for (bool enabled : {true, false}) {
      auto set = set_auto_start(none, enabled);
      EXPECT_EQ(set ? "succeeded" : set.error(), failure) << "'" << dir << "' " << enabled;
    }
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(cwd / "Tessivane.desktop"));
  EXPECT_FALSE(fs::exists(cwd / "autostart"));
  EXPECT_FALSE(fs::exists(cwd / "Tessivane.desktop.tmp"));
}

TEST(AutostartExecValue, QuotesAndEscapesAsDesktopEntriesRequire) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/tessivane/panel", R"("/opt/tessivane/panel" --start-service)"},
      {"/home/a b/panel", R"("/home/a b/panel" --start-service)"},
      {"/x/$HOME/p", R"("/x/\\$HOME/p" --start-service)"},
      {"/x/\"q\"/p", R"("/x/\\"q\\"/p" --start-service)"},
      {"/x/back\\slash", R"("/x/back\\\\slash" --start-service)"},
      {"/x/`cmd`", R"("/x/\\`cmd\\`" --start-service)"},
      {"/x/100%/p", R"("/x/100%%/p" --start-service)"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_exec_value(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace tessivane::platform

// The test shell's third line: a private file holding a page that sends the browser on to the
// page's address with its token, in the runtime folder or a folder of the shell's own, gone when
// the shell stops, and cleared by the next shell's start when a shell was killed.
#include "app/test_shell/address_file.h"

#include "child_wait.h"
#include "fake_install.h"
#include "temp_folder.h"
#include "test_shell_child.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessivane::app::address_file_page;
using tessivane::app::address_folder;
using tessivane::app::AddressFolder;
using tessivane::app::write_address_file;
using tessivane::test::TestShellChild;

constexpr std::string_view kLead = "or open this file: ";
constexpr std::string_view kRefusal = "no file to open the page with: ";
constexpr std::string_view kAddress = "http://127.0.0.1:9/?token=0123";
// The longest path the system opens, and the length of every name the file gets.
constexpr std::size_t kSystemLongest = PATH_MAX - 1;
constexpr std::size_t kFileNameLength = std::string_view("tessivane-panel-0123456789abcdef.html").size();

fs::path folder_of_mode(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t entries(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder, ec) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})) : 0;
}

// A folder of ours under `base` whose path is `length` characters long, every folder on the way
// closed to others.
fs::path folder_of_length(const fs::path& base, std::size_t length) {
  std::string path = base.string();
  while (path.size() < length) {
    std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
    if (length - path.size() - 1 - part == 1) --part;  // no empty name after it
    path += "/" + std::string(part, 'x');
  }
  fs::create_directories(path);
  for (fs::path folder = path; folder != base.parent_path(); folder = folder.parent_path()) chmod(folder.c_str(), 0700);
  return path;
}

// A folder that the system still opens by its path, while a file's path in it is longer than the
// system takes.
fs::path too_long_folder(const fs::path& base) { return folder_of_length(base, 4080); }

void expect_private_page(const fs::path& file, const fs::path& folder, std::string_view address) {
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), folder);
  struct stat info {};
  ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(read_file(file), address_file_page(address));
}

// The page lets nothing load or run and sends no referrer, so the token leaves it for the panel
// alone; the address goes into it as text, never as markup.
TEST(AddressFilePage, GoesOnToTheAddressAloneAndTakesItAsText) {
  const std::string page = address_file_page("http://127.0.0.1:9/?token=a&b=\"><script>x()</script>'");
  const std::string escaped = "http://127.0.0.1:9/?token=a&amp;b=&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&#39;";
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + escaped + "\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"" + escaped + "\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

TEST(AddressFolder, IsTheRuntimeFolderElseOneOfOurOwnInTheTemporaryFolder) {
  struct Case {
    std::string runtime, temporary, path;
    bool own;
  };
  const Case cases[] = {
      {"/run/user/5", "/var/tmp", "/run/user/5", false},
      {"/run/user/5//", "", "/run/user/5", false},
      {"run/user/5", "/var/tmp", "/var/tmp/tessivane-5", true},
      {"", "/var/tmp/", "/var/tmp/tessivane-5", true},
      {"", "/", "/tessivane-5", true},
      {"", "//", "/tessivane-5", true},
      {"", "tmp", "/tmp/tessivane-5", true},
      {"", "", "/tmp/tessivane-5", true},
  };
  for (const Case& c : cases) {
    const AddressFolder folder = address_folder(c.runtime, c.temporary, 5);
    EXPECT_EQ(folder.path, fs::path(c.path)) << c.runtime << " " << c.temporary;
    EXPECT_EQ(folder.own, c.own) << c.runtime << " " << c.temporary;
  }
}

class AddressFileTest : public ::testing::Test {
 protected:
  void SetUp() override { root = tessivane::fakes::make_private_dir("tessivane-address"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_F(AddressFileTest, WritesAPrivatePageInTheRuntimeFolderOrInOneItMakes) {
  const fs::path runtime = folder_of_mode(root / "runtime", 0700);
  auto file = write_address_file({runtime, false}, kAddress);
  ASSERT_TRUE(file) << file.error();
  expect_private_page(file->path(), runtime, kAddress);

  const fs::path own = root / ("tessivane-" + std::to_string(geteuid()));
  for (int run = 0; run < 2; ++run) {  // made, then found
    file = write_address_file({own, true}, kAddress);
    ASSERT_TRUE(file) << file.error();
    expect_private_page(file->path(), own, kAddress);
  }
  struct stat info {};
  ASSERT_EQ(lstat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The temporary folder is sticky, as /tmp is: its other users cannot move ours away.
  const fs::path sticky = folder_of_mode(root / "sticky", 01777);
  file = write_address_file({sticky / "tessivane-1", true}, kAddress);
  EXPECT_TRUE(file) << file.error();
}

// The file's path may be as long as the system opens, and no longer: then the folder is refused
// before anything is written.
TEST_F(AddressFileTest, TheFilesPathMayBeAsLongAsTheSystemOpens) {
  for (const std::size_t longest : {kSystemLongest, kSystemLongest + 1}) {
    SCOPED_TRACE(longest);
    const fs::path folder = folder_of_length(root / std::to_string(longest), longest - 1 - kFileNameLength);
    auto file = write_address_file({folder, false}, kAddress);
    if (longest == kSystemLongest) {
      ASSERT_TRUE(file) << file.error();
      EXPECT_EQ(file->path().string().size(), longest);
      expect_private_page(file->path(), folder, kAddress);
    } else {
      ASSERT_FALSE(file) << file->path();
      EXPECT_TRUE(file.error().starts_with("the folder " + folder.string().substr(0, 40) + "… is too long"))
          << file.error();
      EXPECT_EQ(entries(folder), 0u);
    }
  }
}

// A folder that anyone else may enter, or that anyone else may move away (and put one of their own
// in its place) once the path is printed, gets no file.
TEST_F(AddressFileTest, RefusesAFolderThatOthersMayUseOrMoveAway) {
  const fs::path linked = root / "linked";
  fs::create_directory_symlink(folder_of_mode(root / "target", 0700), linked);
  const fs::path open_parent = folder_of_mode(root / "open", 0777);
  const fs::path group_parent = folder_of_mode(root / "group", 0770);
  const fs::path wide = folder_of_mode(root / "wide", 0777);
  folder_of_mode(wide / "inner", 0700);
  fs::create_directory_symlink(wide / "inner", root / "to-wide");
  const fs::path too_long = too_long_folder(root);
  struct Case {
    std::string what;
    AddressFolder folder;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {"open to others",
       {folder_of_mode(root / "o", 0755), false},
       "the folder " + (root / "o").string() + " is open to other users (mode 0755)"},
      {"open to its group's writing",
       {folder_of_mode(root / "g", 0720), false},
       "the folder " + (root / "g").string() + " is open to other users (mode 0720)"},
      {"a link", {linked, false}, "cannot open the folder " + linked.string()},
      {"our own, open to others",
       {folder_of_mode(root / "own", 0711), true},
       "the folder " + (root / "own").string() + " is open to other users (mode 0711)"},
      {"in a folder that others may write",
       {open_parent / "tessivane-0", true},
       "the folder " + open_parent.string() + ", above " + (open_parent / "tessivane-0").string() +
           ", may be written by other users and is not sticky (mode 0777)"},
      {"in a folder that its group may write",
       {group_parent / "tessivane-0", true},
       "the folder " + group_parent.string() + ", above " + (group_parent / "tessivane-0").string() +
           ", may be written by other users and is not sticky (mode 0770)"},
      {"through a link into a folder that others may write",
       {root / "to-wide" / "tessivane-0", true},
       "the folder " + wide.string() + ", above " + (root / "to-wide" / "tessivane-0").string() +
           ", may be written by other users and is not sticky (mode 0777)"},
      {"too long for the system", {too_long, false}, "the folder " + too_long.string().substr(0, 40) + "… is too long"},
  };
  // Where the test may give a folder away (as root), folders of another user's.
  const fs::path others = folder_of_mode(root / "others", 0700);
  if (chown(others.c_str(), 65534, 65534) == 0) {
    cases.push_back({"another user's", {others, false}, "the folder " + others.string() + " belongs to another user"});
    const fs::path theirs = folder_of_mode(root / "theirs", 0755);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back(
        {"in another user's folder",
         {folder_of_mode(theirs / "mine", 0700), false},
         "the folder " + theirs.string() + ", above " + (theirs / "mine").string() + ", belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = entries(c.folder.path);
    auto file = write_address_file(c.folder, kAddress);
    ASSERT_FALSE(file) << file->path();
    EXPECT_TRUE(file.error().starts_with(c.refusal)) << file.error();
    EXPECT_EQ(entries(c.folder.path), before);
  }
}

// Files of shells that ended without removing theirs go, those of earlier builds that held none
// among them; a live shell's, and what is no such file, stay.
TEST_F(AddressFileTest, ClearsTheFilesOfEndedRunsFirst) {
  const fs::path folder = folder_of_mode(root / "runtime", 0700);
  auto live = write_address_file({folder, false}, kAddress);
  ASSERT_TRUE(live) << live.error();
  const std::vector<std::string> gone = {"tessivane-panel-1234-0123456789abcdef.html",
                                         "tessivane-panel-0123456789abcdef.html"};
  const std::vector<std::string> kept = {"tessivane-panel-stderr.txt", "notes.txt"};
  for (const auto& name : gone) std::ofstream(folder / name) << "old";
  for (const auto& name : kept) std::ofstream(folder / name) << "kept";
  auto file = write_address_file({folder, false}, kAddress);
  ASSERT_TRUE(file) << file.error();
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  expect_private_page(live->path(), folder, kAddress);
  expect_private_page(file->path(), folder, kAddress);
}

// The file that the shell's third line names; empty when the line names none.
fs::path named_file(const std::string& third_line) {
  return third_line.starts_with(kLead) ? fs::path(third_line.substr(kLead.size())) : fs::path();
}

// However the shell stops, its file goes with it, at the longest path too; a signal still ends it
// as that signal would.
TEST(AddressFileOfTheShell, GoesWhenTheShellStops) {
  tessivane::fakes::FakeServiceInstall install;
  const fs::path runtime = folder_of_mode(install.root() / "runtime", 0700);
  const fs::path longest = folder_of_length(install.root() / "longest", kSystemLongest - 1 - kFileNameLength);
  // SIGQUIT would leave a core of the shell behind.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct Stop {
    const char* what;
    int signal_number;  // 0: the tray's Exit, which ends the shell with code 0
    const fs::path& folder;
  };
  for (const Stop& stop : {Stop{"SIGINT", SIGINT, runtime}, Stop{"SIGTERM", SIGTERM, runtime},
                           Stop{"SIGHUP", SIGHUP, runtime}, Stop{"SIGQUIT", SIGQUIT, runtime}, Stop{"Exit", 0, runtime},
                           Stop{"SIGTERM at the longest path", SIGTERM, longest}}) {
    SCOPED_TRACE(stop.what);
    TestShellChild shell(install.settings(), {}, stop.folder);
    const fs::path file = named_file(shell.line());
    expect_private_page(file, stop.folder, shell.page);
    if (stop.signal_number != 0) {
      kill(shell.pid, stop.signal_number);
    } else {
      const std::string exit =
          "curl -s -m 20 -X POST -H 'Content-Type: application/json' -H 'X-Tessivane-Token: " + shell.token + "' " +
          shell.base + "/tray -d '{\"id\":\"exit\"}' >/dev/null";
      ASSERT_EQ(std::system(exit.c_str()), 0);
    }
    // A shell that the stop does not end (a handler that loops) fails here, and is killed.
    const std::optional<int> status = tessivane::fakes::wait_for_exit(shell.pid, 20s);
    ASSERT_TRUE(status) << "the shell still ran 20 s after the stop";
    shell.pid = -1;
    if (stop.signal_number != 0)
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == stop.signal_number) << *status;
    else
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  }
}

// A shell killed outright leaves its file; the next shell's start removes it, and keeps the file
// of a shell that still runs.
TEST(AddressFileOfTheShell, AKilledShellsFileGoesAtTheNextStart) {
  tessivane::fakes::FakeServiceInstall install;
  const fs::path runtime = folder_of_mode(install.root() / "runtime", 0700);
  TestShellChild live(install.settings(), {}, runtime);
  const fs::path live_file = named_file(live.line());
  fs::path killed_file;
  {
    TestShellChild killed(install.settings(), {}, runtime);
    killed_file = named_file(killed.line());
    ASSERT_FALSE(killed_file.empty());
    kill(killed.pid, SIGKILL);
    ASSERT_EQ(waitpid(killed.pid, nullptr, 0), killed.pid);
    killed.pid = -1;
  }
  ASSERT_TRUE(fs::exists(killed_file)) << "nothing of the killed shell's own removed it";
  TestShellChild next(install.settings(), {}, runtime);
  const fs::path next_file = named_file(next.line());
  expect_private_page(next_file, runtime, next.page);
  EXPECT_FALSE(fs::exists(killed_file)) << killed_file;
  expect_private_page(live_file, runtime, live.page);
}

// The shell says why it names no file, and prints the address all the same.
TEST(AddressFileOfTheShell, AFolderRefusedIsSaidOnTheThirdLine) {
  tessivane::fakes::FakeServiceInstall install;
  const fs::path open_parent = folder_of_mode(install.root() / "open", 0777);
  const fs::path too_long = too_long_folder(install.root());
  for (const fs::path& runtime : {folder_of_mode(open_parent / "runtime", 0700), too_long}) {
    TestShellChild shell(install.settings(), {}, runtime);
    const std::string line = shell.line();
    EXPECT_TRUE(line.starts_with(kRefusal)) << line;
    EXPECT_EQ(entries(runtime), 0u);
    EXPECT_EQ(shell.page, shell.base + "/?token=" + shell.token);
  }
}

}  // namespace

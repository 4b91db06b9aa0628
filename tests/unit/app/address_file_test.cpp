// The test shell's third line: a private file holding a page that sends the browser on to the
// page's address with its token, in the runtime folder or a folder of the shell's own, gone when
// the shell stops.
#include "fake_install.h"
#include "test_shell_child.h"

#include <gtest/gtest.h>

#include <signal.h>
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
using tessivane::test::TestShellChild;

constexpr std::string_view kLead = "or open this file: ";

// Sets (or, given nothing, unsets) an environment variable for the shells a test starts.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path private_folder(const fs::path& path, mode_t mode = 0700) {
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

// The file that the third line names; empty when the line names none.
fs::path named_file(const std::string& third_line) {
  return third_line.starts_with(kLead) ? fs::path(third_line.substr(kLead.size())) : fs::path();
}

void expect_private_page(const fs::path& file, const fs::path& folder, const TestShellChild& shell) {
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), folder);
  struct stat info {};
  ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  const std::string page = read_file(file);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + shell.page + "\">"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
}

// However the shell stops, its file goes with it; a signal still ends it as that signal would.
TEST(AddressFile, IsTheUsersAloneAndGoesWhenTheShellStops) {
  tessivane::fakes::FakeServiceInstall install;
  const fs::path runtime = private_folder(install.root() / "runtime");
  ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
  struct Stop {
    const char* what;
    int signal_number;  // 0: the tray's Exit, which ends the shell with code 0
  };
  for (const Stop& stop : {Stop{"SIGINT", SIGINT}, Stop{"SIGTERM", SIGTERM}, Stop{"SIGHUP", SIGHUP}, Stop{"Exit", 0}}) {
    SCOPED_TRACE(stop.what);
    TestShellChild shell(install.settings());
    const fs::path file = named_file(shell.line());
    expect_private_page(file, runtime, shell);
    if (stop.signal_number != 0) {
      kill(shell.pid, stop.signal_number);
    } else {
      const std::string exit =
          "curl -s -m 20 -X POST -H 'Content-Type: application/json' -H 'X-Tessivane-Token: " + shell.token + "' " +
          shell.base + "/tray -d '{\"id\":\"exit\"}' >/dev/null";
      ASSERT_EQ(std::system(exit.c_str()), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(shell.pid, &status, 0), shell.pid);
    shell.pid = -1;
    if (stop.signal_number != 0)
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal_number) << status;
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  }
}

// Without a runtime folder the shell makes one of its own in the temporary folder; a folder there
// or at the runtime folder's name that anyone else may use, or that is a link, gets no file.
TEST(AddressFile, GoesOnlyIntoAFolderOfTheUsersAlone) {
  tessivane::fakes::FakeServiceInstall install;
  const fs::path temporary = private_folder(install.root() / "tmp");
  ScopedVariable tmpdir("TMPDIR", temporary.string());
  const fs::path own = temporary / ("tessivane-" + std::to_string(geteuid()));
  {
    ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    TestShellChild shell(install.settings());
    expect_private_page(named_file(shell.line()), own, shell);
    struct stat info {};
    ASSERT_EQ(lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  const fs::path open_to_all = private_folder(install.root() / "open", 0755);
  const fs::path linked = install.root() / "linked";
  fs::create_directory_symlink(private_folder(install.root() / "target"), linked);
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {"a runtime folder open to others", open_to_all.string(),
       "the folder " + open_to_all.string() + " is open to other users (mode 0755)"},
      {"a runtime folder that is a link", linked.string(), "cannot open the folder " + linked.string()},
      {"our own folder, open to others", std::nullopt,
       "the folder " + own.string() + " is open to other users (mode 0711)"},
  };
  // Where the test may give a folder away (as root), one of another user's.
  const fs::path others = private_folder(install.root() / "others");
  if (chown(others.c_str(), 65534, 65534) == 0)
    cases.push_back({"another user's runtime folder", others.string(),
                     "the folder " + others.string() + " belongs to another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    if (!c.runtime) chmod(own.c_str(), 0711);
    const auto before = std::distance(fs::directory_iterator(c.runtime ? fs::path(*c.runtime) : own), {});
    TestShellChild shell(install.settings());
    const std::string line = shell.line();
    EXPECT_TRUE(line.starts_with("no file to open the page with: " + c.refusal)) << line;
    EXPECT_EQ(std::distance(fs::directory_iterator(c.runtime ? fs::path(*c.runtime) : own), {}), before);
    EXPECT_EQ(shell.page, shell.base + "/?token=" + shell.token) << "the address is printed all the same";
  }
}

}  // namespace

#include "env/env_file.h"

#include "fake_install.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

namespace tessivane::env {
namespace {

namespace fs = std::filesystem;

TEST(ParseEnvText, ReadingRules) {
  struct Case {
    const char* line;
    EnvMap map;
  } cases[] = {
      {"KEY=value", {{"KEY", "value"}}},
      {"  KEY  =  spaced value \t", {{"KEY", "spaced value"}}},
      {"KEY=\"quoted # not a comment \"", {{"KEY", "quoted # not a comment "}}},
      {"KEY='single  quoted'", {{"KEY", "single  quoted"}}},
      {"KEY=\"unclosed # note", {{"KEY", "\"unclosed # note"}}},
      {"KEY=\"", {{"KEY", "\""}}},
      {"KEY='mixed\"", {{"KEY", "'mixed\""}}},
      {"KEY=value # note", {{"KEY", "value"}}},
      {"KEY=value\t# note", {{"KEY", "value"}}},
      {"KEY=value#kept", {{"KEY", "value#kept"}}},
      {"KEY=#", {{"KEY", ""}}},
      {"KEY=# note", {{"KEY", ""}}},
      {"KEY=#kept", {{"KEY", "#kept"}}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {"no equals sign", {}},
      {"   # KEY=commented", {}},
      {"=empty key", {}},
      {"\xEF\xBB\xBFKEY=bom", {{"\xEF\xBB\xBFKEY", "bom"}}},
      {"\xC2\xA0KEY\xE3\x80\x80=\xE2\x80\x83v\xC2\xA0", {{"KEY", "v"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.line), c.map) << c.line;
}

TEST(ParseEnvText, LineEndsAndRepeatedKeys) {
  EXPECT_EQ(parse_env_text("A=1\r\nB=2\nA=3\r\n\r\nC=x\r"), (EnvMap{{"A", "3"}, {"B", "2"}, {"C", "x"}}));
}

TEST(MergeEnvText, ReplacesInPlaceKeepsTheRestAppendsNewKeys) {
  struct Case {
    const char* current;
    EnvMap entries;
    const char* merged;
  } cases[] = {
      {"", {}, "\r\n"},
      {"", {{"A", "1"}}, "A=1\r\n"},
      {"# header\nA=old # note\n  B = 'x'\nno equals\n", {{"A", "new"}},
       "# header\r\nA=new\r\n  B = 'x'\r\nno equals\r\n"},
      {"   A =  old", {{"A", ""}}, "A=\r\n"},
      {"A=1\nA=2\n", {{"A", "9"}}, "A=9\r\nA=2\r\n"},
      {"# A=commented\n", {{"A", "1"}}, "# A=commented\r\nA=1\r\n"},
      {"=x\n", {{"", "y"}}, "=y\r\n"},
      {"=x\n", {{"B", "y"}}, "=x\r\nB=y\r\n"},
      {"A=1\n\n", {{"B", "2"}}, "A=1\r\n\r\nB=2\r\n"},
      {"A=1\n\n", {}, "A=1\r\n"},           // one blank line at the end is dropped
      {"A=1\n\n\n", {}, "A=1\r\n\r\n"},     // a longer run loses one line
      {"A=1\r\nB=2", {{"B", "3"}}, "A=1\r\nB=3\r\n"},
      {"\xEF\xBB\xBFKEY=1\n", {{"KEY", "2"}}, "\xEF\xBB\xBFKEY=1\r\nKEY=2\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_env_text(c.current, c.entries), c.merged) << c.current;
}

class EnvFileTest : public ::testing::Test {
 protected:
  fs::path env_path() { return install.install_dir() / ".env"; }
  void write_raw(const std::string& text) { std::ofstream(env_path(), std::ios::binary) << text; }
  std::string raw() { return platform::read_file(env_path()).value_or("<missing>"); }
  const Settings& s() { return install.settings(); }
  static std::string link_of(const fs::path& path) {
    std::error_code ec;
    auto to = fs::read_symlink(path, ec);
    return ec ? "<not a link>" : to.string();
  }
  fakes::FakeServiceInstall install;
};

TEST_F(EnvFileTest, MissingFileReadsEmptyAndWriteCreatesIt) {
  EXPECT_EQ(read_env_file(s()), EnvMap{});
  ASSERT_TRUE(write_env_file(s(), {}).has_value());
  EXPECT_EQ(raw(), "\r\n");
  ASSERT_TRUE(write_env_file(s(), {{"TELEGRAM_BOT_TOKEN", "123:abc"}, {"DEBUG", "false"}}).has_value());
  EXPECT_EQ(read_env_file(s()), (EnvMap{{"TELEGRAM_BOT_TOKEN", "123:abc"}, {"DEBUG", "false"}}));
  EXPECT_FALSE(fs::exists(install.install_dir() / ".env.tmp"));
}

TEST_F(EnvFileTest, RewriteKeepsOrderCommentsAndUnknownKeys) {
  write_raw("# Tessivane\nUNKNOWN=kept\nLOG_LEVEL=info # default\n\nDEBUG=true\n");
  ASSERT_TRUE(write_env_file(s(), {{"LOG_LEVEL", "debug"}, {"NEW_KEY", "1"}}).has_value());
  EXPECT_EQ(raw(), "# Tessivane\r\nUNKNOWN=kept\r\nLOG_LEVEL=debug\r\n\r\nDEBUG=true\r\nNEW_KEY=1\r\n");
}

TEST_F(EnvFileTest, LineBreaksInKeysOrValuesAreRefusedAndNothingIsWritten) {
  write_raw("A=1\n");
  for (EnvMap bad : {EnvMap{{"A", "2\nINJECTED=1"}}, EnvMap{{"A", "2\r"}}, EnvMap{{"B\nC", "1"}},
                     EnvMap{{"OK", "fine"}, {"Z", "x\r\ny"}}}) {
    auto written = write_env_file(s(), bad);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("line breaks are not allowed"), std::string::npos) << written.error();
    EXPECT_EQ(raw(), "A=1\n");
  }
}

TEST_F(EnvFileTest, ReplacementKeepsTheFileModeAndANewFileIsPrivate) {
  ASSERT_TRUE(write_env_file(s(), {{"A", "1"}}).has_value());
  struct stat st;
  ASSERT_EQ(stat(env_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(env_path().c_str(), 0640);
  ASSERT_TRUE(write_env_file(s(), {{"A", "2"}}).has_value());
  ASSERT_EQ(stat(env_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(EnvFileTest, ConcurrentWritersLoseNoKey) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([this, i] {
      for (int round = 0; round < 5; ++round) {
        auto written = write_env_file(s(), {{"KEY_" + std::to_string(i), std::to_string(round)}});
        EXPECT_TRUE(written) << written.error();
      }
    });
  for (auto& t : writers) t.join();
  auto map = read_env_file(s());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map->at("KEY_" + std::to_string(i)), "4");
}

TEST_F(EnvFileTest, AFileOfExactlyTheReadBoundIsRead) {
  std::string value(kEnvReadLimit - 2, 'x');
  write_raw("A=" + value);
  auto map = read_env_file(s());
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->at("A").size(), value.size());
}

// A dotfiles checkout links .env elsewhere: by an absolute or a relative link, through a chain,
// or to a file that is not there yet. Each save goes to the final target, atomically beside it,
// and every link stays a link.
TEST_F(EnvFileTest, SavesThroughALinkWriteItsTargetAndKeepTheLink) {
  struct Case {
    const char* name;
    // Link contents: .env's own, then a second hop at `dot`/hop when given. "@" stands for the
    // case's folder, for absolute links.
    std::string env_link, hop_link;
    bool target_exists;
  };
  const Case cases[] = {
      {"absolute", "@/env", "", true},
      {"relative", "../dotfiles/relative/env", "", true},
      {"chain", "@/hop", "env", true},
      {"dangling", "../dotfiles/dangling/env", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dot = install.root() / "dotfiles" / c.name;
    fs::create_directories(dot);
    fs::path target = dot / "env";
    if (c.target_exists) std::ofstream(target) << "# mine\nKEEP=1\n";
    auto expand = [&](std::string link) { return link.starts_with('@') ? dot.string() + link.substr(1) : link; };
    fs::remove(env_path());
    fs::create_symlink(expand(c.env_link), env_path());
    if (!c.hop_link.empty()) fs::create_symlink(c.hop_link, dot / "hop");

    ASSERT_TRUE(write_env_file(s(), {{"A", "1"}})) << "first save";
    ASSERT_TRUE(write_env_file(s(), {{"B", "2"}})) << "second save";

    EXPECT_EQ(link_of(env_path()), expand(c.env_link));
    if (!c.hop_link.empty()) {
      EXPECT_EQ(link_of(dot / "hop"), c.hop_link);
    }
    std::string expected = c.target_exists ? "# mine\r\nKEEP=1\r\nA=1\r\nB=2\r\n" : "A=1\r\nB=2\r\n";
    EXPECT_EQ(platform::read_file(target).value_or("<missing>"), expected);
    EXPECT_EQ(read_env_file(s()).value_or(EnvMap{}).count("B"), 1u);
    EXPECT_FALSE(fs::exists(dot / ".env.tmp"));
    EXPECT_FALSE(fs::exists(install.install_dir() / ".env.tmp"));
  }
}

// A loop has no end to write; a link to the temporary file's own name would have the write
// empty the settings before replacing them. Both fail and change nothing.
TEST_F(EnvFileTest, LinksThatCannotBeSavedThroughAreLeftAlone) {
  struct Case {
    const char* name;
    std::string link, second_link;  // .env's link, and the one at "loop" when given
    std::string error;
  };
  const Case cases[] = {
      {"loop", "loop", ".env", "Failed to read .env file: Too many levels of symbolic links"},
      {"to .env.tmp", ".env.tmp", "", "Failed to open .env.tmp: it is the file that .env links to"},
  };
  const fs::path dir = install.install_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {".env", "loop", ".env.tmp"}) fs::remove(dir / name);
    std::ofstream(dir / ".env.tmp") << "A=old\n";
    fs::create_symlink(c.link, env_path());
    if (!c.second_link.empty()) fs::create_symlink(c.second_link, dir / "loop");
    auto written = write_env_file(s(), {{"A", "1"}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(link_of(env_path()), c.link);
    if (!c.second_link.empty()) {
      EXPECT_EQ(link_of(dir / "loop"), c.second_link);
    }
    EXPECT_EQ(platform::read_file(dir / ".env.tmp").value_or("<missing>"), "A=old\n");
  }
}

// The temporary file is never opened through a link: a link planted at its name (beside .env, or
// beside the file that .env links to) never gets its target written, nor created.
TEST_F(EnvFileTest, ALinkPlantedAtTheTemporaryNameLeavesItsTargetUntouched) {
  fs::path victim = install.root() / "victim";
  fs::path absent = install.root() / "absent";
  fs::path dot = install.root() / "dotfiles";
  fs::create_directories(dot);
  struct Case {
    const char* name;
    fs::path planted_at, planted_to;
    bool env_linked;
  };
  const Case cases[] = {
      {"beside .env", install.install_dir() / ".env.tmp", victim, false},
      {"dangling beside .env", install.install_dir() / ".env.tmp", absent, false},
      {"beside the linked target", dot / ".env.tmp", victim, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "victim\n";
    fs::remove(env_path());
    fs::path env_file = c.env_linked ? dot / "env" : env_path();
    std::ofstream(env_file) << "A=old\n";
    if (c.env_linked) fs::create_symlink(env_file, env_path());
    fs::create_symlink(c.planted_to, c.planted_at);

    auto written = write_env_file(s(), {{"A", "new"}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to open .env.tmp: not a regular file");
    EXPECT_EQ(platform::read_file(victim).value_or("<missing>"), "victim\n");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(platform::read_file(env_file).value_or("<missing>"), "A=old\n");
    EXPECT_EQ(link_of(c.planted_at), c.planted_to.string());
    fs::remove(c.planted_at);
  }
}

TEST_F(EnvFileTest, FailuresNameTheirStep) {
  write_raw("A=\xFF\n");
  auto invalid = read_env_file(s());
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Failed to read .env file: ")) << invalid.error();
  auto not_written = write_env_file(s(), {{"A", "1"}});
  ASSERT_FALSE(not_written);
  EXPECT_TRUE(not_written.error().starts_with("Failed to read .env file: "));
  EXPECT_EQ(raw(), "A=\xFF\n");

  fs::remove(env_path());
  fs::create_directory(install.install_dir() / ".env.tmp");
  fs::create_directory(install.install_dir() / ".env.tmp" / "x");
  auto blocked = write_env_file(s(), {{"A", "1"}});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to open .env.tmp: ")) << blocked.error();

  Settings elsewhere = s();
  elsewhere.exe_path = install.root() / "no-such-folder" / "panel";
  EXPECT_EQ(read_env_file(elsewhere), EnvMap{});
  EXPECT_TRUE(write_env_file(elsewhere, {}).error().starts_with("Failed to open .env.tmp: "));
  elsewhere.exe_path.clear();
  EXPECT_TRUE(read_env_file(elsewhere).error().starts_with("Failed to get exe path: "));
  elsewhere.exe_path = "panel";
  EXPECT_EQ(write_env_file(elsewhere, {}).error(), "Failed to get exe directory");
}

}  // namespace
}  // namespace tessivane::env

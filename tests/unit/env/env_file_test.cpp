#include "env/env_file.h"

#include "fake_install.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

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

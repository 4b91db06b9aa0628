#include "env/env_file.h"

#include "fake_install.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

// Whoever can write the folder may leave the temporary name as a hard link to a file of theirs,
// or as a link, beside .env or beside the file that .env links to. The save makes a file of its
// own there: the outside file keeps its text, mode and single name, a dangling link's target is
// not created, and .env, its mode kept, is that new file holding the save.
TEST_F(EnvFileTest, WhatIsLeftAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = install.root() / "victim";
  const fs::path absent = install.root() / "absent";
  const fs::path dot = install.root() / "dotfiles";
  fs::create_directories(dot);
  struct Case {
    const char* name;
    bool hard_link;  // else a symbolic link
    fs::path planted_at, planted_to;
    bool env_linked;
  };
  const Case cases[] = {
      {"a hard link beside .env", true, install.install_dir() / ".env.tmp", victim, false},
      {"a hard link beside the linked target", true, dot / ".env.tmp", victim, true},
      {"a link beside .env", false, install.install_dir() / ".env.tmp", victim, false},
      {"a dangling link beside .env", false, install.install_dir() / ".env.tmp", absent, false},
      {"a link beside the linked target", false, dot / ".env.tmp", victim, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "victim\n";
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    fs::remove(env_path());
    const fs::path env_file = c.env_linked ? dot / "env" : env_path();
    std::ofstream(env_file) << "A=old\n";
    ASSERT_EQ(chmod(env_file.c_str(), 0640), 0);
    if (c.env_linked) fs::create_symlink(env_file, env_path());
    if (c.hard_link) {
      fs::create_hard_link(c.planted_to, c.planted_at);
    } else {
      fs::create_symlink(c.planted_to, c.planted_at);
    }

    auto written = write_env_file(s(), {{"A", "new"}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(platform::read_file(env_file).value_or("<missing>"), "A=new\r\n");
    EXPECT_EQ(platform::read_file(victim).value_or("<missing>"), "victim\n");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.planted_at)));
    struct stat saved, outside;
    ASSERT_EQ(stat(env_file.c_str(), &saved), 0);
    ASSERT_EQ(stat(victim.c_str(), &outside), 0);
    EXPECT_NE(saved.st_ino, outside.st_ino);
    EXPECT_EQ(saved.st_nlink, 1u);
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    EXPECT_EQ(outside.st_nlink, 1u);
    EXPECT_EQ(outside.st_mode & 07777, 0666u);
  }
}

// Whoever can write the folder may plant a file of their own at the temporary name again and
// again, racing each save between its removal of the name and its making of the file. A save
// may then fail, but none writes into a planted file. A file planted is checked once the name
// is free again: a save that wrote into it would have done so before renaming it away.
TEST_F(EnvFileTest, AFileReplantedAtTheTemporaryNameDuringSavesIsNeverWrittenInto) {
  write_raw("A=old\n");
  const fs::path tmp = install.install_dir() / ".env.tmp";
  std::atomic<bool> saving = true;
  int planted = 0, written_into = 0;
  auto settle = [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != 0) ++written_into;
    close(fd);
  };
  std::thread planter([&] {
    int last = -1;
    for (long tries = 0; saving && tries < 50'000'000; ++tries) {
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      ++planted;
      if (last >= 0) settle(last);
      last = fd;
    }
    if (last >= 0) settle(last);
  });
  for (int round = 0; round < 200; ++round) (void)write_env_file(s(), {{"A", std::to_string(round)}});
  saving = false;
  planter.join();
  EXPECT_GT(planted, 0);
  EXPECT_EQ(written_into, 0) << "of " << planted << " files planted";
}

// What a save on a full file system came to.
struct FullDiskSave {
  std::string cannot_run;  // why that file system could not be made; empty when the save ran
  std::expected<void, std::string> saved;
  std::string env_after;
  std::vector<std::string> names_after;
};

std::string failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Fills the file system that holds `path` up to one free page, so that a write gets a part of
// its bytes down before the disk is full.
std::string fill_all_but_a_page(const fs::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open filler");
  const std::string chunk(4096, 'f');
  while (platform::write_all(fd, chunk)) {
  }
  std::string why = errno == ENOSPC ? "" : failed("fill");
  struct stat st;
  if (why.empty() && (fstat(fd, &st) != 0 || ftruncate(fd, st.st_size / 4096 * 4096 - 4096) != 0))
    why = failed("free a page");
  close(fd);
  return why;
}

// A tiny tmpfs over `dir`, mounted in a mount namespace that only a thread of its own has, and
// gone with it; there .env holds `old`, the rest of the space is taken, and a save of a long
// value runs out of it.
FullDiskSave save_on_a_full_disk(Settings settings, const fs::path& dir, const std::string& old) {
  FullDiskSave out;
  std::thread([&] {
    if (unshare(CLONE_NEWNS) != 0) return void(out.cannot_run = failed("unshare(CLONE_NEWNS)"));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return void(out.cannot_run = failed("make mounts private"));
    if (mount("tessivane-full", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
      return void(out.cannot_run = failed("mount tmpfs"));
    std::ofstream(dir / ".env", std::ios::binary) << old;
    out.cannot_run = fill_all_but_a_page(dir / "filler");
    settings.exe_path = dir / "panel";
    if (out.cannot_run.empty()) out.saved = write_env_file(settings, {{"TELEGRAM_BOT_TOKEN", std::string(65536, 'x')}});
    out.env_after = platform::read_file(dir / ".env").value_or("<missing>");
    out.names_after = platform::list_folder(dir).value_or(std::vector<std::string>{"<unlistable>"});
    std::ranges::sort(out.names_after);
    umount2(dir.c_str(), MNT_DETACH);
  }).join();
  return out;
}

TEST_F(EnvFileTest, ASaveOnAFullDiskLeavesTheOldFileWholeAndNoPartialFile) {
  const fs::path dir = install.root() / "full-disk";
  fs::create_directories(dir);
  const std::string old = "# mine\nTELEGRAM_BOT_TOKEN=123:abc\n";
  FullDiskSave result = save_on_a_full_disk(s(), dir, old);
  if (!result.cannot_run.empty())
    GTEST_SKIP() << "cannot mount a tiny tmpfs in a private mount namespace (needs root): " << result.cannot_run;
  ASSERT_FALSE(result.saved);
  EXPECT_EQ(result.saved.error(), "Failed to write .env.tmp: No space left on device");
  EXPECT_EQ(result.env_after, old);
  EXPECT_EQ(result.names_after, (std::vector<std::string>{".env", "filler"}));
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
  // Only the failure to remove what holds the name says why; making the file anew there would
  // end in "File exists".
  auto blocked = write_env_file(s(), {{"A", "1"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Failed to open .env.tmp: Is a directory");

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

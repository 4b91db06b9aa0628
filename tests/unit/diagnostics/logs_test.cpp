#include "diagnostics/file_choice.h"
#include "diagnostics/log_lines.h"
#include "diagnostics/log_reader.h"
#include "diagnostics/reports.h"

#include "fake_install.h"
#include "rewriting_reads.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileNameRules, PrefixesAndSuffixesAreCaseSensitive) {
  struct Case {
    const char* name;
    bool service_log, crash_report, error_file;
  } cases[] = {
      {"tessivane-2024-01-02.log", true, false, false},
      {"tessivane-", true, false, false},
      {"tessivane.log", false, false, false},
      {"Tessivane-2024.log", false, false, false},
      {"crash-2024.json", false, true, false},
      {"crash-.json", false, true, false},
      {"Crash-2024.json", false, false, false},
      {"crash-2024.JSON", false, false, false},
      {"crash-2024.json.bak", false, false, false},
      {"error-1.log", false, false, true},
      {"error.log", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_service_log_file(c.name), c.service_log) << c.name;
    EXPECT_EQ(is_crash_report_file(c.name), c.crash_report) << c.name;
    EXPECT_EQ(is_error_file(c.name), c.error_file) << c.name;
  }
}

TEST(FileChoice, GreatestNameWinsAndTimesPlayNoPart) {
  fakes::FakeServiceInstall install;
  fs::path folder = install.root() / "logs";
  EXPECT_EQ(newest_matching_entry(folder, is_service_log_file), std::nullopt);  // no folder
  write(folder / "tessivane-2024-01-10.log", "newest by name, written first");
  write(folder / "tessivane-2024-01-09.log", "older by name");
  write(folder / "tessivane-2024-01-1", "prefix of the newest");
  write(folder / "unrelated.log", "");
  EXPECT_EQ(newest_matching_entry(folder, is_service_log_file), folder / "tessivane-2024-01-10.log");
  EXPECT_EQ(newest_matching_entry(folder, is_crash_report_file), std::nullopt);
  EXPECT_TRUE(newest_name_first("b", "a"));
  EXPECT_TRUE(newest_name_first("ab", "a"));
  EXPECT_FALSE(newest_name_first("a", "a"));
  EXPECT_TRUE(newest_name_first("\xC3\xA9", "z")) << "bytes compare unsigned";
  fs::create_symlink("nowhere", folder / "tessivane-2024-01-11.log");
  EXPECT_EQ(newest_matching_entry(folder, is_service_log_file), folder / "tessivane-2024-01-11.log")
      << "a dangling link is a name like any other";
}

TEST(FileChoice, ListingSkipsEntriesThatCannotBeRead) {
  using Read = platform::ListingRead;
  const Read fail = std::unexpected(EIO);
  const Read end = std::nullopt;
  struct Case {
    const char* what;
    std::vector<Read> reads;
    std::vector<std::string> names;
  } cases[] = {
      {"a failed read in the middle", {Read("a"), fail, Read("b"), end}, {"a", "b"}},
      {"a failed first read", {fail, Read("a"), end}, {"a"}},
      {"two failed reads, one after the other", {Read("a"), fail, Read("b"), fail, fail, Read("c"), end}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    auto names = platform::collect_listing([&] { return at < c.reads.size() ? c.reads[at++] : end; });
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(SplitLogLines, LineEnds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_log_lines(""), V{});
  EXPECT_EQ(split_log_lines("a\r\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_log_lines("a\nlast\r"), (V{"a", "last\r"}));
  EXPECT_EQ(split_log_lines("\n"), (V{""}));
}

class LogFileTest : public ::testing::Test {
 protected:
  fs::path service_logs() { return install.data_dir() / "Tessivane" / "logs"; }
  fs::path fallback_logs() { return install.install_dir() / "logs"; }
  std::vector<std::string> read(std::uint64_t lines) {
    auto result = read_log_file(install.settings(), lines);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(std::vector<std::string>{"<error>"});
  }
  fakes::FakeServiceInstall install;
};

using Lines = std::vector<std::string>;

TEST_F(LogFileTest, ChoosesServiceLogThenRotatedThenTheFallbackFolder) {
  EXPECT_EQ(read(10), Lines{});
  write(fallback_logs() / "tessivane-1.log", "fallback\n");
  EXPECT_EQ(read(10), Lines{"fallback"});
  write(service_logs() / "tessivane-2024-01-01.log", "older\n");
  write(service_logs() / "tessivane-2024-01-02.log", "rotated\n");
  EXPECT_EQ(read(10), Lines{"rotated"});
  write(service_logs() / "service.log", "current\n");
  EXPECT_EQ(read(10), Lines{"current"});

  Settings unset = install.settings();
  unset.data_dir.reset();
  EXPECT_EQ(read_log_file(unset, 10), Lines{"fallback"});
  unset.exe_path.clear();
  EXPECT_EQ(read_log_file(unset, 10), Lines{});
}

TEST_F(LogFileTest, LastLinesInFileOrder) {
  write(service_logs() / "service.log", "one\r\n\r\ntwo\nthree");
  EXPECT_EQ(read(0), Lines{});
  EXPECT_EQ(read(2), (Lines{"two", "three"}));
  EXPECT_EQ(read(100), (Lines{"one", "", "two", "three"}));
  write(service_logs() / "service.log", "");
  EXPECT_EQ(read(5), Lines{});
}

TEST_F(LogFileTest, TailWindowDropsTheCutFirstLine) {
  std::string body(kLogTailWindow - 6, 'x');
  write(service_logs() / "service.log", "first\n" + body);  // exactly the window: read whole
  EXPECT_EQ(read(5), (Lines{"first", body}));
  write(service_logs() / "service.log", "Ofirst\n" + body);  // one byte more: from the 2nd byte
  EXPECT_EQ(read(5), Lines{body});
  std::string big(200'000, 'y');
  write(service_logs() / "service.log", big + "\nlast line\n");
  EXPECT_EQ(read(5), Lines{"last line"});
}

TEST_F(LogFileTest, WindowStartingInsideAMultiByteCharacterIsRead) {
  // "é" is C3 A9; the window starts on the A9.
  std::string tail = "\xA9 partial\nwhole line \xC3\xA9\n";
  tail += std::string(kLogTailWindow - tail.size(), 'z');
  write(service_logs() / "service.log", "head \xC3" + tail);
  Lines lines = read(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(read(2).front(), "whole line \xC3\xA9");
}

// Line i of a text of eleven-byte lines, "word 000000" on (line i begins at byte 11 i).
std::string fixed_line(const std::string& word, int i) {
  char line[16];
  std::snprintf(line, sizeof line, "%s %06d", word.c_str(), i);
  return line;
}

std::string fixed_lines(const std::string& word, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += fixed_line(word, i) + "\n";
  return text;
}

TEST_F(LogFileTest, ALogThatShrinksBeforeItsWindowIsReadIsReadFromItsNewEnd) {
  fs::path log = service_logs() / "service.log";
  // The old window begins 77,232 bytes in, inside the new text of 88,000 bytes, whose own window
  // begins 55,232 bytes in: one byte into line 5021, a fragment that is dropped.
  Lines new_window;
  for (int i = 5022; i < 8000; ++i) new_window.push_back(fixed_line("new", i));
  struct Case {
    const char* what;
    std::string after;  // written in place before the first read
    Lines lines;
  } cases[] = {
      {"longer than a window", fixed_lines("new", 8000), new_window},
      {"shorter than a window", "new 1\nnew 2\n", {"new 1", "new 2"}},
      {"emptied", "", {}},
  };
  for (const Case& c : cases) {
    write(log, fixed_lines("old", 10'000));
    auto lines = read_log_tail(log, 1'000'000, test::rewrite_before_read(log, 1, c.after));
    ASSERT_TRUE(lines) << c.what << ": " << lines.error();
    EXPECT_EQ(*lines, c.lines) << c.what;
  }

  write(log, fixed_lines("old", 10'000));
  auto halving = test::rewriting_reads(log, [](int read) { return std::optional(fixed_lines("new", 10'000 >> read)); });
  EXPECT_EQ(read_log_tail(log, 5, halving).error(), "Failed to read log file: file shrank twice while it was read");
}

TEST_F(LogFileTest, InvalidTextAndUnreadableFilesFail) {
  write(service_logs() / "service.log", "bad \xFF byte\n");
  auto bad = read_log_file(install.settings(), 5);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to read log file: ")) << bad.error();
  fs::remove(service_logs() / "service.log");
  fs::create_directories(service_logs() / "service.log");  // a folder in its place
  auto folder = read_log_file(install.settings(), 5);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Failed to read log file: ")) << folder.error();
  EXPECT_EQ(read_log_tail(install.root() / "vanished.log", 5), Lines{});
}

class ReportsTest : public ::testing::Test {
 protected:
  fs::path diagnostics() { return install.data_dir() / "Tessivane" / "diagnostics"; }
  const Settings& s() { return install.settings(); }
  fakes::FakeServiceInstall install;
};

TEST_F(ReportsTest, CrashReportIsTheNewestByName) {
  EXPECT_EQ(get_crash_report(s()), "null");  // no folder
  fs::create_directories(diagnostics());
  EXPECT_EQ(get_crash_report(s()), "null");
  write(diagnostics() / "Crash-2099.json", "wrong case");
  write(diagnostics() / "crash-.json", "{\"n\":0}");
  EXPECT_EQ(get_crash_report(s()), "{\"n\":0}");
  write(diagnostics() / "crash-2024-02.json", "{\"n\":2}");
  write(diagnostics() / "crash-2024-01.json", "{\"n\":1}");
  EXPECT_EQ(get_crash_report(s()), "{\"n\":2}");
  fs::create_directories(diagnostics() / "crash-2025.json");
  EXPECT_EQ(get_crash_report(s()).error(), "Failed to read crash report");
  fs::remove_all(diagnostics());
  write(diagnostics(), "a file where the folder should be");
  EXPECT_EQ(get_crash_report(s()).error(), "Failed to read diagnostics directory");
}

TEST_F(ReportsTest, HealthReportIsPassedThrough) {
  EXPECT_EQ(run_health_checks(s()), "null");
  write(diagnostics() / "health-report.json", "");
  EXPECT_EQ(run_health_checks(s()), "");
  write(diagnostics() / "health-report.json", "{\"overallStatus\":\"pass\"}");
  EXPECT_EQ(run_health_checks(s()), "{\"overallStatus\":\"pass\"}");
  fs::remove(diagnostics() / "health-report.json");
  fs::create_directories(diagnostics() / "health-report.json");
  EXPECT_EQ(run_health_checks(s()).error(), "Failed to read health report");
}

TEST_F(ReportsTest, WithoutDataFolderReportsFail) {
  Settings unset = s();
  unset.data_dir.reset();
  EXPECT_EQ(get_crash_report(unset).error(), "APPDATA not set");
  EXPECT_EQ(run_health_checks(unset).error(), "APPDATA not set");
}

}  // namespace
}  // namespace tessivane::diagnostics

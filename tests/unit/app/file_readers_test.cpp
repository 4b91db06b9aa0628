// The commands that read the service's files, through the command layer, when those files are
// replaced by things that are not regular files or are larger than any real one: each answers
// its own failure text at once, and the status poll goes on answering.
#include "harness.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using tessivane::shell::Answer;
using tessivane::shell::Json;
using tessivane::test::PanelHarness;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A reader that blocks (on a FIFO, on /dev/zero) never answers; any that answers does so in far
// less, even beside heavy load under the sanitizers, where answers have taken over a second.
constexpr milliseconds kAnswerLimit{30000};

// Runs the command on a thread of its own: a reader that blocks must fail the run, not hang it.
// A stuck call still holds the panel, so nothing else in this process could run safely.
Answer answer_within(PanelHarness& panel, const std::string& name, const Json& args) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  std::thread([&panel, name, args, done] { done->set_value(panel.call(name, args)); }).detach();
  if (answer.wait_for(kAnswerLimit) != std::future_status::ready) {
    std::fprintf(stderr, "%s gave no answer within %lld ms\n", name.c_str(),
                 static_cast<long long>(kAnswerLimit.count()));
    std::abort();
  }
  return answer.get();
}

enum class Kind { fifo, dev_zero, over_bound };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "a FIFO";
    case Kind::dev_zero: return "a link to /dev/zero";
    case Kind::over_bound: return "one byte over the bound";
  }
  return "?";
}

// Puts `kind` at `path`; the over-bound file is sparse, so it costs no disk.
void plant(const fs::path& path, Kind kind, std::uintmax_t bound) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  switch (kind) {
    case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Kind::dev_zero: fs::create_symlink("/dev/zero", path); break;
    case Kind::over_bound: {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
      fs::resize_file(path, bound + 1);
      break;
    }
  }
}

struct Reader {
  const char* command;
  Json args;
  fs::path (*where)(PanelHarness&);
  std::string refused;       // the answer for something that is not a regular file
  std::uintmax_t bound;      // 0: the command reads a window, never the whole file
  std::string over_bound;    // the answer for a file one byte over the bound
};

fs::path pid_file(PanelHarness& p) { return p.install().install_dir() / "tessivane.pid"; }
fs::path env_file(PanelHarness& p) { return p.install().install_dir() / ".env"; }
fs::path env_tmp(PanelHarness& p) { return p.install().install_dir() / ".env.tmp"; }
fs::path service_log(PanelHarness& p) { return p.install().data_dir() / "Tessivane" / "logs" / "service.log"; }
fs::path diagnostics(PanelHarness& p) { return p.install().data_dir() / "Tessivane" / "diagnostics"; }
fs::path crash_report(PanelHarness& p) { return diagnostics(p) / "crash-2024-05-01.json"; }
fs::path health_report(PanelHarness& p) { return diagnostics(p) / "health-report.json"; }

TEST(FileReaders, OnlyRegularFilesOfBoundedSizeAreRead) {
  const Json entries = {{"entries", {{"TELEGRAM_CHAT_ID", "42"}}}};
  const Reader readers[] = {
      {"get_service_status", Json::object(), pid_file, "Failed to read PID file: not a regular file",
       64, "Failed to read PID file: file is larger than 64 bytes"},
      {"start_service", Json::object(), pid_file, "Failed to read PID file: not a regular file",
       0, ""},
      {"read_env_file", Json::object(), env_file, "Failed to read .env file: not a regular file",
       1 << 20, "Failed to read .env file: file is larger than 1 MiB"},
      {"write_env_file", entries, env_file, "Failed to read .env file: not a regular file",
       1 << 20, "Failed to read .env file: file is larger than 1 MiB"},
      {"read_log_file", {{"lines", 10}}, service_log, "Failed to read log file: not a regular file",
       0, ""},
      {"get_crash_report", Json::object(), crash_report, "Failed to read crash report",
       8 << 20, "Failed to read crash report"},
      {"run_health_checks", Json::object(), health_report, "Failed to read health report",
       8 << 20, "Failed to read health report"},
  };
  PanelHarness panel;
  for (const Reader& r : readers) {
    for (Kind kind : {Kind::fifo, Kind::dev_zero, Kind::over_bound}) {
      if (kind == Kind::over_bound && r.bound == 0) continue;
      fs::path file = r.where(panel);
      SCOPED_TRACE(std::string(r.command) + " with " + file.filename().string() + " as " + kind_name(kind));
      plant(file, kind, r.bound);
      // More calls than the blocking pool has threads: none may stay behind holding one.
      for (unsigned i = 0; i <= tessivane::runtime::kBlockingThreads; ++i) {
        Answer answer = answer_within(panel, r.command, r.args);
        ASSERT_FALSE(answer.has_value()) << answer->dump();
        ASSERT_EQ(answer.error(), kind == Kind::over_bound ? r.over_bound : r.refused);
      }
      Answer poll = answer_within(panel, "get_service_status", Json::object());
      if (r.where != pid_file) {
        EXPECT_EQ(poll.value_or(Json())["running"], false);
      }
      fs::remove(file);
    }
  }
  EXPECT_FALSE(fs::exists(env_file(panel))) << "a refused read writes nothing";
}

// A save never opens what is left at its temporary name: a FIFO or a link to /dev/zero there is
// removed and a file made afresh, so the save answers at once, holds the new settings, and
// nothing reaches the FIFO's reader.
TEST(FileReaders, ASaveReplacesWhatIsLeftAtItsTemporaryName) {
  const Json entries = {{"entries", {{"TELEGRAM_CHAT_ID", "42"}}}};
  PanelHarness panel;
  for (Kind kind : {Kind::fifo, Kind::dev_zero}) {
    SCOPED_TRACE(std::string("write_env_file with .env.tmp as ") + kind_name(kind));
    // More saves than the blocking pool has threads, each finding the thing planted afresh.
    for (unsigned i = 0; i <= tessivane::runtime::kBlockingThreads; ++i) {
      plant(env_tmp(panel), kind, 0);
      const int reader = kind == Kind::fifo ? ::open(env_tmp(panel).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      Answer answer = answer_within(panel, "write_env_file", entries);
      ASSERT_TRUE(answer.has_value()) << answer.error();
      if (reader >= 0) {
        char byte;
        EXPECT_EQ(::read(reader, &byte, 1), 0) << "the save wrote into the FIFO";
        ::close(reader);
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(env_tmp(panel))));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(env_file(panel))));
      Answer read = answer_within(panel, "read_env_file", Json::object());
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->value("TELEGRAM_CHAT_ID", ""), "42");
    }
    fs::remove(env_file(panel));
  }
}

}  // namespace

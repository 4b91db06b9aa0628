// The .env reader and writer and the log tail reader on files of realistic and extreme size.
#include "diagnostics/log_reader.h"
#include "env/env_file.h"
#include "temp_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tessivane;

// One private folder for the whole run, removed at exit.
struct BenchFolder {
  // Builds the folder layout the readers expect: an install folder holding the program path, and a
  // data folder whose Tessivane/logs subfolder receives the service log.
  BenchFolder() {
    root = fakes::make_private_dir("tessivane-bench");
    fs::create_directories(root / "install");
    fs::create_directories(root / "data" / "Tessivane" / "logs");
    settings.exe_path = root / "install" / "tessivane-panel";
    settings.data_dir = root / "data";
  }
  ~BenchFolder() { fs::remove_all(root); }
  fs::path root;
  Settings settings;
};

// A function-local static, so the folder is made on the first benchmark's call, shared by all of
// them, and removed by its destructor after main returns.
BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

// Two header lines, 40 keys with inline notes and 8 commented keys make 50 lines, all ending in
// CRLF.
std::string env_text_of_50_lines() {
  std::string text = "# Tessivane service settings\r\n\r\n";
  for (int i = 0; i < 40; ++i) text += "SETTING_" + std::to_string(i) + "=value number " + std::to_string(i) + " # note\r\n";
  for (int i = 0; i < 8; ++i) text += "# commented: OLD_" + std::to_string(i) + "=x\r\n";
  return text;
}

void write_env(const std::string& text) {
  // Binary mode keeps the CRLF endings exactly as given.
  std::ofstream(folder().settings.install_dir() / ".env", std::ios::binary) << text;
}

void BM_ReadEnvFile50Lines(benchmark::State& state) {
  write_env(env_text_of_50_lines());
  for (auto _ : state) benchmark::DoNotOptimize(env::read_env_file(folder().settings));
}
BENCHMARK(BM_ReadEnvFile50Lines);

void BM_WriteEnvFile12KeysInto50Lines(benchmark::State& state) {
  write_env(env_text_of_50_lines());
  env::EnvMap entries;
  // Keys SETTING_0, 3, …, 27 are ten that already exist in the file; the two below are new, making
  // twelve.
  for (int i = 0; i < 10; ++i) entries["SETTING_" + std::to_string(i * 3)] = "new value " + std::to_string(i);
  entries["TELEGRAM_BOT_TOKEN"] = "123456:ABCDEF";
  entries["SETUP_COMPLETE"] = "1";
  for (auto _ : state) {
    auto written = env::write_env_file(folder().settings, entries);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
// Each iteration rewrites the same .env file, so from the second one on, the two new keys are
// already present.
BENCHMARK(BM_WriteEnvFile12KeysInto50Lines)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A log of `size` bytes whose last 64 KiB are real lines; the rest is a hole where the file
// system allows it.
bool make_log(const fs::path& path, std::uint64_t size) {
  struct statvfs vfs;
  if (statvfs(folder().root.c_str(), &vfs) != 0) return false;
  std::string tail;
  // Lines of roughly 100 bytes are appended until the tail reaches 65536 bytes, so its last line
  // ends just past 64 KiB.
  for (int i = 0; tail.size() < 65536; ++i)
    tail += "2024-05-01T12:00:00Z [info] hook PreToolUse handled for session " + std::to_string(i) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // ftruncate grows the file to size minus the tail without writing, and pwrite puts the tail at
  // the very end, so the file is exactly `size` bytes.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size - tail.size())) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                static_cast<ssize_t>(tail.size());
  ::close(fd);
  struct stat st;
  // st_blocks counts 512-byte units, so fewer than `size` bytes allocated means a hole; otherwise
  // the free space must exceed the file.
  bool sparse_or_room = ::stat(path.c_str(), &st) == 0 &&
                        (static_cast<std::uint64_t>(st.st_blocks) * 512 < size ||
                         static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize > size);
  return ok && sparse_or_room;
}

void BM_ReadLogFile200Lines(benchmark::State& state) {
  auto size = static_cast<std::uint64_t>(state.range(0));
  fs::path log = folder().root / "data" / "Tessivane" / "logs" / "service.log";
  if (!make_log(log, size)) {
    state.SkipWithError("no room for the log file");
    return;
  }
  for (auto _ : state) {
    // The 200 lines asked for lie wholly within the real tail lines.
    auto lines = diagnostics::read_log_file(folder().settings, 200);
    if (!lines) state.SkipWithError(lines.error().c_str());
    benchmark::DoNotOptimize(lines);
  }
  // Removed after each size so the 1 GiB file does not stay on disk.
  fs::remove(log);
}
BENCHMARK(BM_ReadLogFile200Lines)->Arg(1 << 20)->Arg(1 << 30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// send_support_logs over a large tessivane.log against a loopback collector, as a scripted run
// (not Google Benchmark). The service is not running, so the bundle's logs come from the local
// fallback. Each upload runs in a child process of its own: it resets the kernel's peak-RSS mark
// (/proc/self/clear_refs), sends the bundle and reports its time and how far the peak rose above
// the RSS before the call. `wc -l` on the same file (warm in the page cache, as the uploads read
// it) gives the yardstick for the time. The collector records what arrives, so the run also
// shows whether the bundle holds the log's last lines. A second case is a log of the same size
// that is one line without end, the case where the kept text itself would be the whole file:
// its bundle carries the text's bound, more than the stand-in collector takes (4 MiB), so that
// upload ends with the collector's reset; the time and memory are those of building and sending.
//
// Usage: bench_support_bundle_large_log [size in MiB, default 1024] [runs, default 3]
// The log is written under $TMPDIR (or /tmp) and removed at the end.
#include "diagnostics/support_bundle.h"

#include "loopback_server.h"
#include "process_memory.h"
#include "temp_folder.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessivane;
using Clock = std::chrono::steady_clock;

using bench::reset_peak;
using bench::status_kib;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Log lines of about 100 bytes with a running number and one non-ASCII character each, in
// blocks of 8 MiB; answers the number of the last line.
unsigned long long write_log(const fs::path& file, std::uint64_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  std::string block;
  unsigned long long number = 0;
  std::uint64_t written = 0;
  char line[160];
  while (written < size) {
    block.clear();
    while (block.size() < (8u << 20) && written + block.size() < size) {
      ++number;
      int n = std::snprintf(line, sizeof line,
                            "2025-03-14 09:%02llu:%02llu.%03llu INFO  [bridge] approval %llu answered "
                            "in %llu ms \xE2\x80\x94 ok\n",
                            number / 60000 % 60, number / 1000 % 60, number % 1000, number, number % 977);
      block.append(line, static_cast<std::size_t>(n));
    }
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      throw std::runtime_error("short write to " + file.string());
    written += block.size();
  }
  ::close(fd);
  return number;
}

// `size` bytes of "x" without a line end.
void write_unended_line(const fs::path& file, std::uint64_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  std::string block(8u << 20, 'x');
  for (std::uint64_t written = 0; written < size; written += block.size())
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      throw std::runtime_error("short write to " + file.string());
  ::close(fd);
}

double time_wc(const fs::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>("wc"), const_cast<char*>("-l"), path.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

struct Measured {
  double seconds = -1;
  long rise_kib = -1;
  char answer[120] = {};
};

// One send_support_logs in a child process.
Measured child_upload(const Settings& settings) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Measured m;
    if (reset_peak()) {
      long before = status_kib("VmRSS");
      auto start = Clock::now();
      auto answer = diagnostics::send_support_logs(settings);
      m.seconds = seconds_since(start);
      m.rise_kib = status_kib("VmHWM") - before;
      std::snprintf(m.answer, sizeof m.answer, "%s", answer ? answer->c_str() : answer.error().c_str());
    }
    (void)!write(pipe_fds[1], &m, sizeof m);
    _exit(0);
  }
  close(pipe_fds[1]);
  Measured m;
  if (read(pipe_fds[0], &m, sizeof m) != sizeof m) m = {};
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

// What the collector received: bridgeStatus, and the service log's line count and end.
void describe_upload(const std::string& body) {
  if (body.empty()) {
    std::printf("  collector received nothing\n");
    return;
  }
  auto bundle = nlohmann::json::parse(body, nullptr, false);
  std::string log = bundle.value("serviceLog", "");
  std::size_t lines = log.empty() ? 0 : std::count(log.begin(), log.end(), '\n') + 1;
  std::string last = log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1);
  if (last.size() > 100) last = last.substr(0, 40) + "... (" + std::to_string(last.size()) + " bytes)";
  std::printf("  upload: %zu bytes, bridgeStatus \"%s\", serviceLog %zu lines, last: \"%s\"\n",
              body.size(), bundle.value("bridgeStatus", "?").c_str(), lines, last.c_str());
}

struct Folder {
  Folder() {
    root = fakes::make_private_dir("tessivane-bundle-bench");
    fs::create_directories(root / "install" / "logs");
    fs::create_directories(root / "data" / "Tessivane" / "diagnostics");
  }
  ~Folder() { fs::remove_all(root); }
  fs::path root;
};

std::uint16_t unused_port() {
  fakes::LoopbackServer probe("127.0.0.1", 0, [](const fakes::HttpRequest&) { return fakes::HttpReply{}; });
  return probe.port();  // closed again when the probe goes: nothing answers there
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  Folder folder;
  std::mutex m;
  std::string received;
  fakes::LoopbackServer collector("127.0.0.1", 0, [&](const fakes::HttpRequest& r) {
    std::lock_guard lock(m);
    received = r.body;
    return fakes::HttpReply{200, "", ""};
  });
  Settings settings;
  settings.exe_path = folder.root / "install" / "tessivane-panel";
  settings.data_dir = folder.root / "data";
  settings.service_port = unused_port();
  settings.support_url = "http://127.0.0.1:" + std::to_string(collector.port());

  fs::path log = folder.root / "install" / "logs" / "tessivane.log";
  auto start = Clock::now();
  unsigned long long last = write_log(log, mib << 20);
  std::printf("tessivane.log: %llu MiB, %llu lines, written in %.2f s\n",
              static_cast<unsigned long long>(fs::file_size(log) >> 20), last, seconds_since(start));

  time_wc(log);  // warms the page cache
  double wc_best = 1e9;
  for (int i = 0; i < runs; ++i) wc_best = std::min(wc_best, time_wc(log));
  std::printf("wc -l: best of %d %.3f s\n", runs, wc_best);

  auto uploads = [&] {
    for (int i = 0; i < runs; ++i) {
      Measured r = child_upload(settings);
      std::printf("send_support_logs run %d: %.3f s (%.2fx wc -l), peak RSS rise %ld KiB (%.1f MiB): %s\n", i + 1,
                  r.seconds, r.seconds / wc_best, r.rise_kib, r.rise_kib / 1024.0, r.answer);
      std::lock_guard lock(m);
      describe_upload(received);
      received.clear();
    }
  };
  uploads();

  write_unended_line(log, mib << 20);
  time_wc(log);
  std::printf("tessivane.log rewritten as one line of %llu MiB without end\n",
              static_cast<unsigned long long>(mib));
  uploads();
  return 0;
}

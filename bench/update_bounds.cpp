// The shell against hostile servers on the update path and the support host, as a scripted run
// (not Google Benchmark): a test shell program (this tree's or an older build's, given as the
// first argument) is started for each case against the stand-in update server, and the case
// reports the command's answer, its time, the shell's peak memory (VmHWM) and the bytes it
// wrote (wchar of /proc/PID/io, nearly all of it the package) with the peak size of its
// temporary folder, where downloads go.
//
//   manifest   a valid manifest of 512 MiB (its notes), announced with its length
//   support    Help's "Send Diagnostic Logs" where the host answers 200, then a body with no
//              length: the endless reply, cut at 1 GiB so that an unbounded build stays
//              within the machine
//   package    a 3 GiB package with no length (an endless one, as far as a bounded build sees)
//   announced  the same package announced with its length
//   trailers   a manifest check whose reply, chunked, ends with 100 MB of 5-byte trailer lines
//              (twice in a row; VmRSS after the second tells whether the memory went back)
//   trickle    a package sent at a steady 1,100 B/s (cut at 300 s)
//   bursts     a package sent as 8 KiB every 50 s (cut at 300 s)
//
// Usage: bench_update_bounds TEST_SHELL [case...]   (default: every case)
// Everything the shell writes goes under a private folder in $TMPDIR (or /tmp), removed at the end.
#include "fake_install.h"
#include "fake_update_server.h"
#include "http/client.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tessivane;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr const char* kVersion = "99.0.0";  // newer than any build's own

long proc_field(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The folder's size now, in bytes (files only).
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// One test shell, its output read for its address and secret, its TMPDIR a folder of its own.
struct Shell {
  pid_t pid = -1;
  std::string base, token;

  Shell(const std::string& program, const Settings& settings, const fs::path& tmp, std::vector<std::string> extra) {
    std::vector<std::string> args = {program, "--install-dir", settings.install_dir().string(), "--service-port",
                                     std::to_string(settings.service_port)};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::dup2(fds[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[512] = {};
    if (std::fgets(line, sizeof line, out))
      base = std::string(line).substr(13, std::string(line).find_first_of("\r\n") - 13);
    if (std::fgets(line, sizeof line, out)) {
      std::string page(line);
      token = page.substr(page.find("token=") + 6, 64);
    }
    std::thread([out] {
      for (char rest[512]; std::fgets(rest, sizeof rest, out);) {
      }
      std::fclose(out);
    }).detach();
  }
  ~Shell() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // The command's answer as the shell gives it (cut), or the exchange's failure.
  std::string ipc(const std::string& cmd, const Json& args, std::chrono::seconds limit = 600s) const {
    http::Request request;
    request.method = "POST";
    request.url = base + "/ipc";
    request.headers = {{"Content-Type", "application/json"}, {"X-Tessivane-Token", token}};
    request.body = Json{{"cmd", cmd}, {"args", args}}.dump();
    request.timeout = limit;
    request.max_body = std::size_t{4} << 30;  // an unbounded build answers with the whole notes
    auto reply = http::perform(request);
    if (!reply) return "(no answer: " + reply.error() + ")";
    return reply->body.size() > 200
               ? reply->body.substr(0, 200) + "... (" + std::to_string(reply->body.size()) + " bytes)"
               : reply->body;
  }
  long peak_mib() const { return proc_field(pid, "status", "VmHWM") / 1024; }
  long resident_mib() const { return proc_field(pid, "status", "VmRSS") / 1024; }
  long written() const { return proc_field(pid, "io", "wchar"); }
};

struct Run {
  std::string program;
  fs::path tmp;
  fakes::FakeServiceInstall install;
  fakes::MinisignKeys keys;
};

void report(const char* name, const std::string& answer, std::chrono::steady_clock::duration took, const Shell& shell,
            long written, std::uint64_t peak_folder, std::uint64_t sent) {
  std::printf(
      "%-10s %7.2f s  VmHWM %6ld MiB  VmRSS %6ld MiB  written %8.1f MiB  peak tmp %8.1f MiB  server sent %8.1f "
      "MiB\n           %s\n",
      name, std::chrono::duration<double>(took).count(), shell.peak_mib(), shell.resident_mib(), written / double(kMiB),
      peak_folder / double(kMiB), sent / double(kMiB), answer.c_str());
  std::fflush(stdout);
}

// Runs `command` with the shell, watching its temporary folder's size while it runs.
template <class F>
void measure(const char* name, Run& run, fakes::FakeUpdateServer& host, std::vector<std::string> options, F command) {
  fs::path tmp = run.tmp / name;
  fs::create_directories(tmp);
  Shell shell(run.program, run.install.settings(), tmp, std::move(options));
  if (shell.base.empty()) return (void)std::printf("%-10s the shell did not start\n", name);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max<std::uint64_t>(peak, folder_bytes(tmp));
      std::this_thread::sleep_for(20ms);
    }
  });
  const long before = shell.written();
  const auto start = std::chrono::steady_clock::now();
  std::string answer = command(shell);
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  watcher.join();
  report(name, answer, took, shell, shell.written() - before, peak, host.package_bytes_sent());
}

std::vector<std::string> update_options(Run& run, const std::string& endpoint) {
  return {"--update-endpoint", endpoint, "--update-pubkey", run.keys.public_key_base64()};
}

void manifest_case(Run& run) {
  fakes::FakeUpdateServer host;
  const std::string url = host.package_url(std::string("tessivane-") + kVersion + "-linux-x86_64");
  Json entry = {{"url", url}, {"signature", fakes::base64(run.keys.sign("x", "version:99.0.0"))}};
  fakes::StreamedPackage manifest{512 * kMiB, 512 * kMiB};
  manifest.prefix =
      R"({"version":")" + std::string(kVersion) + R"(","platforms":{"linux-x86_64":)" + entry.dump() + R"(},"notes":")";
  manifest.suffix = "\"}";
  host.serve_package_reply(manifest);
  measure("manifest", run, host, update_options(run, host.package_url("update.json")),
          [](const Shell& shell) { return shell.ipc("plugin:updater|check", Json::object()); });
}

void support_case(Run& run) {
  fakes::FakeUpdateServer host;
  host.serve_package_reply(fakes::StreamedPackage{std::nullopt, 1024 * kMiB});
  measure("support", run, host, {"--support-url", host.origin() + "/packages"},
          [](const Shell& shell) { return shell.ipc("send_support_logs", Json::object()); });
}

void package_case(Run& run, const char* name, fakes::StreamedPackage package, std::chrono::seconds limit = 600s) {
  fakes::FakeUpdateServer host;
  const std::string url = host.package_url(std::string("tessivane-") + kVersion + "-linux-x86_64");
  host.serve_manifest(host.manifest_for(kVersion, url, run.keys.sign("x", "version:99.0.0")));
  host.serve_package_reply(std::move(package));
  measure(name, run, host, update_options(run, host.manifest_url()), [limit](const Shell& shell) {
    std::string found = shell.ipc("plugin:updater|check", Json::object());
    auto rid = Json::parse(found, nullptr, false).value("/ok/rid"_json_pointer, 0);
    return shell.ipc("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}, limit);
  });
}

void sized_package_case(Run& run, const char* name, bool announced) {
  const std::uint64_t size = 3072 * kMiB;
  package_case(run, name, fakes::StreamedPackage{announced ? std::optional(size) : std::nullopt, size});
}

void trailers_case(Run& run) {
  fakes::FakeUpdateServer host;
  const std::string url = host.package_url(std::string("tessivane-") + kVersion + "-linux-x86_64");
  Json entry = {{"url", url}, {"signature", fakes::base64(run.keys.sign("x", "version:99.0.0"))}};
  const std::string manifest =
      Json{{"version", kVersion}, {"notes", "n"}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
  host.serve_package_reply(fakes::StreamedPackage{.content_length = std::nullopt,
                                                  .bytes = manifest.size(),
                                                  .prefix = manifest,
                                                  .transfer_coding = "chunked",
                                                  .trailer_bytes = 100'000'000,
                                                  .trailer_line = "a:b\r\n"});
  measure("trailers", run, host, update_options(run, host.package_url("update.json")), [](const Shell& shell) {
    std::string first = shell.ipc("plugin:updater|check", Json::object());
    return first.substr(0, 120) + " | then: " + shell.ipc("plugin:updater|check", Json::object());
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEST_SHELL [manifest|support|package|announced|trailers|trickle|bursts]...\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> cases(argv + 2, argv + argc);
  if (cases.empty()) cases = {"manifest", "support", "package", "announced", "trailers", "trickle", "bursts"};
  const std::string pattern = tessivane::fakes::make_private_dir("tessivane-bench-update").string();
  {
    Run run{fs::absolute(argv[1]).string(), pattern, {}, {}};
    std::printf("shell: %s\n", run.program.c_str());
    for (const auto& c : cases) {
      if (c == "manifest")
        manifest_case(run);
      else if (c == "support")
        support_case(run);
      else if (c == "package")
        sized_package_case(run, "package", false);
      else if (c == "announced")
        sized_package_case(run, "announced", true);
      else if (c == "trailers")
        trailers_case(run);
      else if (c == "trickle")  // 1,100 B/s
        package_case(run, "trickle", fakes::StreamedPackage{std::nullopt, UINT64_MAX, 110, 100ms}, 300s);
      else if (c == "bursts")  // 8 KiB every 50 s
        package_case(run, "bursts", fakes::StreamedPackage{std::nullopt, UINT64_MAX, 8192, 50s}, 300s);
      else
        std::fprintf(stderr, "unknown case %s\n", c.c_str());
    }
  }
  fs::remove_all(pattern);
  return 0;
}

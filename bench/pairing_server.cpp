// The pairing web page under load, as a scripted run (not Google Benchmark): inside a private
// network namespace (re-run under `unshare -n` with a veth pair holding 192.168.77.10/24) it
// starts a real pairing session and measures
//   1. token-page GETs per second from 16 concurrent keep-alive clients;
//   2. the same while 200 idle connections are held open, and whether the idle ones are closed
//      once the server's idle limit has passed.
// Each load loop is bounded in requests and in time. Where the namespace cannot be made it says
// so and exits 0.
#include "pairing/start.h"

#include "phone_client.h"
#include "recording_shell.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tessivane;
using Clock = std::chrono::steady_clock;

constexpr const char* kInsideMarker = "TESSIVANE_PAIRING_BENCH_NETNS";
const std::string kSetup =
    "ip link set lo up && ip link add pv0 type veth peer name pv1 && "
    "ip addr add 192.168.77.10/24 dev pv0 && ip link set pv0 up && ip link set pv1 up";
const std::string kHost = "192.168.77.10";

// Reads one whole reply (head and Content-Length body) from a keep-alive connection.
bool read_reply(int fd, std::string& pending, int& status) {
  char buffer[16384];
  for (;;) {
    std::size_t head_end = pending.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t at = pending.find("Content-Length: ");
      std::size_t length = at == std::string::npos || at > head_end ? 0 : std::strtoul(pending.c_str() + at + 16, nullptr, 10);
      if (pending.size() >= head_end + 4 + length) {
        status = std::atoi(pending.c_str() + 9);
        pending.erase(0, head_end + 4 + length);
        return true;
      }
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

struct LoadResult {
  std::size_t ok = 0, failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

LoadResult load(std::uint16_t port, const std::string& target, int clients, std::size_t max_requests,
                std::chrono::milliseconds max_time) {
  std::atomic<std::size_t> issued{0};
  std::atomic<std::size_t> ok{0}, failed{0};
  std::vector<std::vector<double>> latencies(clients);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + kHost + "\r\n\r\n";
  auto start = Clock::now();
  auto deadline = start + max_time;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = fakes::connect_to(kHost, port);
      std::string pending;
      while (fd >= 0 && Clock::now() < deadline && issued.fetch_add(1) < max_requests) {
        auto sent = Clock::now();
        int status = 0;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0 || !read_reply(fd, pending, status)) {
          ++failed;
          ::close(fd);
          fd = fakes::connect_to(kHost, port);
          pending.clear();
          continue;
        }
        (status == 200 ? ok : failed)++;
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  LoadResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.ok = ok;
  result.failed = failed;
  for (auto& l : latencies) result.latencies_ms.insert(result.latencies_ms.end(), l.begin(), l.end());
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  return result;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* name, const LoadResult& r) {
  std::printf("%-44s %8zu ok %4zu failed  %9.0f req/s  p50 %.3f ms  p99 %.3f ms\n", name, r.ok, r.failed,
              static_cast<double>(r.ok) / r.seconds, percentile(r.latencies_ms, 0.5), percentile(r.latencies_ms, 0.99));
}

int still_open(const std::vector<int>& fds) {
  int open = 0;
  for (int fd : fds) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
  }
  return open;
}

int run_inside() {
  runtime::Runtime runtime;
  fakes::RecordingShell shell;
  Settings settings;
  settings.telegram_api = "http://127.0.0.1:1";  // nothing here talks to Telegram
  pairing::Deps deps{&runtime, &shell, &settings};
  auto state = pairing::PairingState::create();
  auto started = runtime.block_on(pairing::start_pairing(deps, state));
  if (!started || !*started) {
    std::fprintf(stderr, "start_pairing failed: %s\n", started ? started->error().c_str() : started.error().c_str());
    return 1;
  }
  std::smatch m;
  std::regex pattern("^http://[0-9.]+:(\\d+)(/pair\\?s=[0-9a-f]{64})$");
  if (!std::regex_match((*started)->lan_url, m, pattern)) return 1;
  auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  std::string target = m[2];
  std::printf("pairing page %s\n", (*started)->lan_url.c_str());

  (void)load(port, target, 16, 2000, 2s);  // warm-up
  report("16 clients, keep-alive GET /pair?s=...", load(port, target, 16, 100000, 5s));

  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(fakes::connect_to(kHost, port));
  std::this_thread::sleep_for(100ms);
  auto with_idle = load(port, target, 16, 100000, 3s);
  report("16 clients while 200 idle connections open", with_idle);
  std::printf("idle connections still open after the load: %d of %zu\n", still_open(idle), idle.size());
  std::this_thread::sleep_for(11s);  // past the server's 10 s idle limit
  std::printf("idle connections still open 11 s later:     %d of %zu\n", still_open(idle), idle.size());
  for (int fd : idle) ::close(fd);
  return 0;
}

}  // namespace

int main() {
  if (std::getenv(kInsideMarker)) return run_inside();
  if (std::system(("unshare -n sh -c '" + kSetup + "' >/dev/null 2>&1").c_str()) != 0) {
    std::printf("skipped: cannot make a private network namespace with a veth pair (needs unshare and ip as root)\n");
    return 0;
  }
  std::string command = std::string(kInsideMarker) + "=1 unshare -n sh -c '" + kSetup + " && exec \"$0\"' /proc/" +
                        std::to_string(::getpid()) + "/exe";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The pairing web page under load, as a scripted run (not Google Benchmark): inside a private
// network namespace (re-run under `unshare -n` with a veth pair holding 192.168.77.10/24) it
// starts a real pairing session and measures
//   1. token-page GETs per second from 16 concurrent keep-alive clients, each a device of its
//      own (a second address of the namespace);
//   2. the same while 200 idle connections from one more address are held open, and how many
//      of those the server keeps (its cap per address) and still holds once its idle limit has
//      passed;
//   3. with the soft limit on open files at 1,024, while a neighbour on the LAN (a second
//      address of the namespace) holds 1,100 slow connections (one byte every 2 s, reopened
//      when dropped): the phone's GET on a fresh connection (p50, p99, answered within 1 s),
//      wrong-nonce POSTs, `.env` saves of the panel itself, and the real token submit;
//   4. the phone's GET on a fresh connection (p50, p99, answered within 1.5 s) while six
//      neighbours, six connections each, pipeline GETs and never read the answers;
//   5. the phone's wrong-nonce submit (head, 300 ms pause, body; p50, p99 of the whole exchange)
//      while neighbours on 64 addresses keep opening connections with heads that never end;
//   6. the phone's GETs and submits in turn while neighbours on 64, then 128 addresses open about
//      375 connections a second, each a whole POST head whose body never comes, then on 242
//      addresses of another /24 two connections each;
//   7. on a page that nobody crowds, the phone's wrong-nonce submits whose body follows the head
//      as late as a lossy Wi-Fi's retransmissions hold it back (1, 2, 4, 6 and 9 s).
// Scenarios 7 and 4 to 6 run before 3, whose real submit ends the session.
// Each load loop is bounded in requests and in time. Where the namespace cannot be made it says
// so and exits 0.
#include "env/env_file.h"
#include "pairing/start.h"

#include "neighbour.h"
#include "pairing_phone_timing.h"
#include "recording_shell.h"
#include "temp_folder.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#ifndef TESSIVANE_SLOW_PEER
#define TESSIVANE_SLOW_PEER ""
#endif

namespace {

using namespace std::chrono_literals;
using namespace tessivane;
using namespace tessivane::bench;

constexpr const char* kInsideMarker = "TESSIVANE_PAIRING_BENCH_NETNS";
const std::string kSetup =
    "ip link set lo up && ip link add pv0 type veth peer name pv1 && "
    "ip addr add 192.168.77.10/24 dev pv0 && ip addr add 192.168.77.11/24 dev pv0 && "
    "for i in $(seq 20 35); do ip addr add 192.168.77.$i/24 dev pv0 || exit 1; done && "
    "ip link set pv0 up && ip link set pv1 up";
const std::string kNeighbour = "192.168.77.11";
// The address of load client `c` (16 of them).
std::string client_address(int c) { return "192.168.77." + std::to_string(20 + c); }

// A blocking connection to the page from `from`, -1 when it fails.
int connect_from(const std::string& from, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::inet_pton(AF_INET, kHost.c_str(), &remote.sin_addr);
  remote.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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
      int fd = connect_from(client_address(c), port);
      std::string pending;
      while (fd >= 0 && Clock::now() < deadline && issued.fetch_add(1) < max_requests) {
        auto sent = Clock::now();
        int status = 0;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0 || !read_reply(fd, pending, status)) {
          ++failed;
          ::close(fd);
          fd = connect_from(client_address(c), port);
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

const std::string kWrongNonceForm =
    "nonce=" + std::string(64, '0') + "&token=123456789:AAHabcdefghijklmnopqrstuvwxyz012345";

// The phone, a process of its own as a phone is a device of its own: token-page GETs and
// wrong-nonce POSTs on fresh connections, then the real submit (which ends the session).
int run_phone(std::uint16_t port, const std::string& target) {
  const std::string get = "GET " + target + " HTTP/1.1\r\nHost: " + kHost + "\r\nConnection: close\r\n\r\n";
  const auto end = Clock::now() + 30s;
  Timings gets, posts;
  for (int i = 0; i < 200 && Clock::now() < end; ++i) {
    auto [reply, ms] = timed_exchange(port, get, 2s);
    gets.add(reply.status, 200, ms);
  }
  for (int i = 0; i < 20 && Clock::now() < end; ++i) {
    auto [reply, ms] = timed_exchange(port, fakes::post_request(kHost, kWrongNonceForm), 2s);
    posts.add(reply.status, 403, ms);
  }
  gets.print("phone GET /pair?s=... (fresh connection)");
  posts.print("wrong-nonce POST /pair (403)");
  auto page = timed_exchange(port, get, 10s).first;
  std::string submit = "nonce=" + fakes::hidden_nonce(page.body).value_or("") +
                       "&token=123456789:AAHabcdefghijklmnopqrstuvwxyz012345";
  auto [reply, ms] = timed_exchange(port, fakes::post_request(kHost, submit), 30s);
  std::printf("%-44s status %d in %.1f ms\n", "real token submit", reply.status, ms);
  return 0;
}

// Three rounds of five submits at once, one for each delay: five connections of the phone's
// address, below its share, and nobody else's.
void late_bodies(std::uint16_t port) {
  const std::string post = fakes::post_request(kHost, kWrongNonceForm);
  const std::size_t body = post.find("\r\n\r\n") + 4;
  const std::vector<std::chrono::milliseconds> delays = {1s, 2s, 4s, 6s, 9s};
  std::vector<Timings> timings(delays.size());
  for (std::size_t i = 0; i < delays.size(); ++i) timings[i].limit_ms = static_cast<double>(delays[i].count()) + 1000;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> phones;
    for (std::size_t i = 0; i < delays.size(); ++i)
      phones.emplace_back([&, i] {
        auto [reply, ms] = timed_exchange(port, post.substr(0, body), delays[i] + 5s, post.substr(body), delays[i]);
        timings[i].add(reply.status, 403, ms);
      });
    for (auto& phone : phones) phone.join();
  }
  for (std::size_t i = 0; i < delays.size(); ++i) {
    std::string name = "submit, body " + std::to_string(delays[i].count() / 1000) + " s after head (403)";
    timings[i].print(name.c_str());
  }
}

// Neighbours on the LAN (the slow-peer program with `options` on `count` addresses from
// `prefix` + `first`, holding `load`: connections per address, seconds and the interval) while
// the phone, on an address of its own, sends token-page GETs and wrong-nonce submits whose body
// follows the head 300 ms later, in turn, each on a fresh connection.
struct NeighbourLoad {
  std::vector<std::string> options;
  int first = 0, count = 0;
  std::vector<std::string> load;
  std::chrono::milliseconds settle{1s};  // for the neighbours to take hold
  int gets = 0, submits = 0;
  std::string prefix = "192.168.77.";
};

void neighbours_load(std::uint16_t port, const std::string& target, const NeighbourLoad& plan) {
  fakes::LanNeighbour neighbours;
  std::vector<std::string> args = plan.options;
  args.insert(args.end(), {"--addresses", std::to_string(plan.count), plan.prefix + std::to_string(plan.first), kHost,
                           std::to_string(port)});
  args.insert(args.end(), plan.load.begin(), plan.load.end());
  if (!neighbours.start(TESSIVANE_SLOW_PEER, std::move(args))) {
    std::printf("skipped: the neighbours did not start\n");
    return;
  }
  std::this_thread::sleep_for(plan.settle);
  const std::string get = "GET " + target + " HTTP/1.1\r\nHost: " + kHost + "\r\nConnection: close\r\n\r\n";
  const std::string post = fakes::post_request(kHost, kWrongNonceForm);
  const std::size_t body = post.find("\r\n\r\n") + 4;
  Timings gets, submits;
  gets.limit_ms = submits.limit_ms = 1500;
  for (auto end = Clock::now() + 60s; Clock::now() < end;) {
    bool more_gets = std::cmp_less(gets.ms.size(), plan.gets);
    bool more_submits = std::cmp_less(submits.ms.size(), plan.submits);
    if (!more_gets && !more_submits) break;
    if (more_gets) {
      auto [reply, ms] = timed_exchange(port, get, 2s);
      gets.add(reply.status, 200, ms);
    }
    if (more_submits) {
      auto [reply, ms] = timed_exchange(port, post.substr(0, body), 3s, post.substr(body), 300ms);
      submits.add(reply.status, 403, ms);
    }
  }
  std::fflush(stdout);
  if (plan.gets > 0) gets.print("phone GET (fresh connection)");
  if (plan.submits > 0) submits.print("phone submit, body 300 ms after head (403)");
  std::fflush(stdout);
}

void neighbour_loads(std::uint16_t port, const std::string& target) {
  // The neighbours' addresses, made once: .40-.45 pipeline, .100-.227 send heads.
  if (!fakes::add_lan_addresses("192.168.77.", 40, 6) || !fakes::add_lan_addresses("192.168.77.", 100, 128)) {
    std::printf("skipped: the neighbours' addresses could not be added\n");
    return;
  }
  std::printf("six neighbours, six connections each, pipeline GETs and never read the answers\n");
  neighbours_load(port, target, {{"--pipeline"}, 40, 6, {"6", "60", "50"}, 1500ms, 200, 0});
  std::this_thread::sleep_for(1s);  // the server lets their connections go
  std::printf("neighbours on 64 addresses keep opening connections with heads that never end\n");
  neighbours_load(port, target, {{}, 100, 64, {"1", "60", "100"}, 1s, 0, 20});
  // About 375 new connections a second against a server that drops them: every connection of
  // theirs is a whole POST head whose 200-byte body never comes.
  for (int addresses : {64, 128}) {
    std::this_thread::sleep_for(1s);
    std::printf("neighbours on %d addresses keep opening connections with POST heads whose body never comes\n",
                addresses);
    neighbours_load(port, target,
                    {{"--bodiless"}, 100, addresses, {std::to_string(384 / addresses), "60", "1000"}, 1s, 20, 20});
  }
  // Nearly a whole /24 (of its own, beside the LAN's) at two connections each: a body kept for
  // every one of them leaves the page 78 connections to give up.
  std::this_thread::sleep_for(1s);
  if (!fakes::add_lan_addresses("192.168.78.", 1, 242)) return;
  std::printf("neighbours on 242 addresses keep opening connections with POST heads whose body never comes\n");
  neighbours_load(port, target, {{"--bodiless"}, 1, 242, {"2", "60", "1000"}, 1s, 20, 20, "192.168.78."});
}

// While the neighbour holds its slow connections and the phone runs, the panel saves its .env.
void slow_neighbour_load(std::uint16_t port, const std::string& target, const Settings& settings) {
  fakes::LanNeighbour neighbour;
  if (!neighbour.start(TESSIVANE_SLOW_PEER, {kNeighbour, kHost, std::to_string(port), "1100", "60"})) {
    std::printf("skipped: the slow neighbour did not start\n");
    return;
  }
  std::this_thread::sleep_for(3s);  // its connections take hold
  std::fflush(stdout);
  pid_t phone = fakes::spawn_program({"/proc/self/exe", "--phone", std::to_string(port), target}, -1, -1);
  Timings saves;
  std::string last_error;
  for (int i = 0; i < 60; ++i) {
    auto start = Clock::now();
    auto saved = env::write_env_file(settings, {{"BENCH_SAVE", std::to_string(i)}});
    saves.add(saved ? 200 : 0, 200, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!saved) last_error = saved.error();
    std::this_thread::sleep_for(100ms);
  }
  if (phone > 0) ::waitpid(phone, nullptr, 0);
  saves.print(".env saves of the panel (200 = saved)");
  if (!last_error.empty()) std::printf("  last failure: %s\n", last_error.c_str());
}

int run_inside() {
  // The usual desktop soft limit, whatever the shell that started the run had.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(1024, files.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &files);
  const std::string folder = fakes::make_private_dir("tessivane-pairing-bench").string();
  runtime::Runtime runtime;
  fakes::RecordingShell shell;
  Settings settings;
  settings.telegram_api = "http://127.0.0.1:1";  // nothing here talks to Telegram
  settings.exe_path = std::string(folder) + "/tessivane-panel";  // .env saves land in the folder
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
  for (int i = 0; i < 200; ++i) idle.push_back(connect_from(kNeighbour, port));
  std::this_thread::sleep_for(100ms);
  auto with_idle = load(port, target, 16, 100000, 3s);
  report("16 clients while 200 idle connections opened", with_idle);
  std::printf("idle connections still open after the load: %d of %zu\n", still_open(idle), idle.size());
  std::this_thread::sleep_for(11s);  // past the server's 10 s idle limit
  std::printf("idle connections still open 11 s later:     %d of %zu\n", still_open(idle), idle.size());
  for (int fd : idle) ::close(fd);

  std::printf("a page that nobody crowds: the phone's body comes late\n");
  late_bodies(port);
  neighbour_loads(port, target);
  std::this_thread::sleep_for(1s);
  std::printf("soft limit on open files: %llu; neighbour %s holds 1100 slow connections\n",
              static_cast<unsigned long long>(files.rlim_cur), kNeighbour.c_str());
  slow_neighbour_load(port, target, settings);
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--phone")
    return run_phone(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3]);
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

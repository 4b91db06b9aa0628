// Service control while network exchanges stall, as a scripted run (not Google Benchmark): the
// stand-in service runs, N support uploads are in flight against a loopback host that accepts
// and never answers, and the run times `stop_service` through the command layer, then
// `get_service_status` and `start_service`. The uploads go either through the command (the
// network pool) or, for comparison, straight onto the blocking pool, where the command used to
// put them. Each stop waits at most for the command's own 60 s limit.
//   bench_service_control_network_load [N=16] [rounds=3]
#include "../tests/unit/app/harness.h"
#include "silent_host.h"
#include "diagnostics/support_bundle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tessivane;
using Clock = std::chrono::steady_clock;

std::future<shell::Answer> invoke(test::PanelHarness& panel, std::string name) {
  auto answered = std::make_shared<std::promise<shell::Answer>>();
  auto future = answered->get_future();
  shell::Call call;
  call.name = std::move(name);
  call.args = shell::Json::object();
  call.window_label = "main";
  call.responder = shell::Responder([answered](shell::Answer a) { answered->set_value(std::move(a)); });
  panel.shell().invoke(std::move(call));
  return future;
}

runtime::Task<void> upload_on_blocking_pool(runtime::Runtime& rt, const Settings* settings, runtime::Signal done) {
  auto job = [settings] { return diagnostics::send_support_logs(*settings); };
  (void)co_await rt.blocking(std::move(job));
  done.set();
}

struct Timed {
  double seconds;
  std::string answer;
};

Timed timed_call(test::PanelHarness& panel, const std::string& name) {
  auto begun = Clock::now();
  auto future = invoke(panel, name);
  if (future.wait_for(90s) != std::future_status::ready) return {90, "no answer within 90 s"};
  auto answer = future.get();
  double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  return {seconds, answer ? "ok" : answer.error()};
}

struct Round {
  Timed stop, status, start;
};

Round run_round(unsigned uploads, bool through_command) {
  test::PanelHarness panel;
  test::SilentHost support;
  panel.install().settings().support_url = support.url();
  (void)panel.call("start_service");

  std::vector<std::future<shell::Answer>> commands;
  std::vector<runtime::Signal> direct(through_command ? 0 : uploads);
  for (unsigned i = 0; i < uploads; ++i) {
    if (through_command) commands.push_back(invoke(panel, "send_support_logs"));
    else panel.runtime().spawn(upload_on_blocking_pool(panel.runtime(), &panel.install().settings(), direct[i]));
  }
  // Uploads beyond the pool's threads (or slots) wait in its queue or are refused: they never
  // reach the host.
  unsigned reaching = std::min(uploads, through_command ? runtime::kNetworkSlots : runtime::kBlockingThreads);
  if (!support.wait_accepted(reaching, 30s)) std::fprintf(stderr, "only %u uploads reached the host\n", support.accepted());

  Round round{timed_call(panel, "stop_service"), timed_call(panel, "get_service_status"),
              timed_call(panel, "start_service")};
  support.close();
  for (auto& c : commands) (void)c.wait_for(30s);
  for (auto& d : direct) (void)d.wait_blocking(30s);
  return round;
}

void report(const char* label, unsigned uploads, const std::vector<Round>& rounds) {
  for (auto part : {&Round::stop, &Round::status, &Round::start}) {
    std::vector<double> seconds;
    for (const auto& r : rounds) seconds.push_back((r.*part).seconds);
    std::sort(seconds.begin(), seconds.end());
    const char* name = part == &Round::stop ? "stop_service" : part == &Round::status ? "get_service_status" : "start_service";
    std::printf("%-34s N=%-3u %-19s min %6.2f s  median %6.2f s  max %6.2f s  (%zu rounds)  last answer: %s\n", label,
                uploads, name, seconds.front(), seconds[seconds.size() / 2], seconds.back(), seconds.size(),
                (rounds.back().*part).answer.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is known
  unsigned uploads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 16;
  unsigned count = argc > 2 ? std::max(1ul, std::strtoul(argv[2], nullptr, 10)) : 3;
  std::vector<Round> idle, command, blocking;
  for (unsigned i = 0; i < count; ++i) idle.push_back(run_round(0, true));
  report("no uploads", 0, idle);
  for (unsigned i = 0; i < count; ++i) command.push_back(run_round(uploads, true));
  report("uploads via send_support_logs", uploads, command);
  // The old placement holds every blocking thread for 60 s: one round says enough.
  blocking.push_back(run_round(uploads, false));
  report("uploads on the blocking pool", uploads, blocking);
  return 0;
}

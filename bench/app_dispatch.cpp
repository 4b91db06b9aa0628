// The command layer end to end: read_env_file dispatched inside the call (decode, read, parse,
// encode) and get_service_status against the running stand-in (PID file, process check,
// loopback /health).
#include "../tests/unit/app/harness.h"

#include <benchmark/benchmark.h>

#include <fstream>

using tessivane::shell::Json;
using tessivane::test::PanelHarness;

namespace {

// One harness built on first use and shared by both benchmarks, so the install folder and any
// service started in the second benchmark persist for the rest of the run.
PanelHarness& panel() {
  static PanelHarness harness;
  return harness;
}

// Writes 50 CRLF lines: every tenth (0, 10, 20, 30, 40) is a comment, and the other 45 are KEY_i
// pairs with a trailing note, so the parse meets comments, line endings and notes.
void write_fifty_line_env() {
  std::ofstream out(panel().install().install_dir() / ".env");
  for (int i = 0; i < 50; ++i) {
    if (i % 10 == 0) out << "# section " << i << "\r\n";
    else out << "KEY_" << i << "=value number " << i << " # note\r\n";
  }
}

void BM_DispatchReadEnvFile(benchmark::State& state) {
  write_fifty_line_env();
  for (auto _ : state) {
    std::string encoded;
    tessivane::shell::Call call;
    call.name = "read_env_file";
    // The responder captures `encoded` by reference and dumps the answer to text, so encoding
    // counts as part of the call.
    call.responder = tessivane::shell::Responder([&](tessivane::shell::Answer a) { encoded = a->dump(); });
    panel().shell().invoke(std::move(call));
    benchmark::DoNotOptimize(encoded);
  }
}
BENCHMARK(BM_DispatchReadEnvFile);

void BM_GetServiceStatusRunning(benchmark::State& state) {
  // Starts the service only when the first status says it is stopped, so the loop measures the
  // running path.
  if (!(*panel().call("get_service_status"))["running"].get<bool>()) (void)panel().call("start_service");
  for (auto _ : state) {
    auto status = panel().call("get_service_status");
    // A null "version" means the status came back without the /health answer, which would time a
    // different path.
    if (!status || (*status)["version"].is_null()) state.SkipWithError("status without /health");
  }
}
BENCHMARK(BM_GetServiceStatusRunning)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

// Serving the embedded UI: the cost of one request for the script (perfect-hash lookup, Brotli
// decompression, headers) and for the page (with its policy header).

#include <benchmark/benchmark.h>

#include <string>

#include "config/embedded_assets.h"
#include "config/security.h"
#include "shell/assets.h"

namespace {

using namespace tessivane;

// Built once on first use and kept for every benchmark, so building the table is never timed.
const shell::AssetTable& table() {
  static const shell::AssetTable store = config::embedded_assets();
  return store;
}

// Returns the first key ending in ".js" in entry order, or "/missing.js" when no entry matches.
std::string script_key() {
  for (const shell::AssetEntry& entry : table().assets.entries) {
    if (entry.key.ends_with(".js")) return std::string(entry.key);
  }
  return "/missing.js";
}

const shell::AssetEntry& script_entry() { return *shell::phf_find(table().assets, script_key()); }

void BM_LookupScript(benchmark::State& state) {
  const std::string key = script_key();
  // Times only the perfect-hash lookup; the key string is built once outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(shell::phf_find(table().assets, key));
}
BENCHMARK(BM_LookupScript);

void BM_DecompressScript(benchmark::State& state) {
  const std::string key = script_key();
  for (auto _ : state) benchmark::DoNotOptimize(shell::load_asset(table(), key));
  // Bytes are counted at the decompressed size, so 1000 iterations of a 100000-byte script report
  // 100 MB processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script_entry().plain_size));
}
BENCHMARK(BM_DecompressScript)->Unit(benchmark::kMicrosecond);

void BM_ServeScript(benchmark::State& state) {
  // The policy text is built once before the loop, so each iteration times only serve_asset.
  const std::string policy = config::content_security_policy();
  // Unlike the bare key given to the lookup and load benchmarks, the served request carries a
  // query string.
  const std::string request = script_key() + "?v=1";
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::serve_asset(table(), request, {policy, config::kAppOrigin}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script_entry().plain_size));
}
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);

void BM_ServePage(benchmark::State& state) {
  const std::string policy = config::content_security_policy();
  for (auto _ : state) {
    // Serves the page path with a query string, using the same policy and origin as the script.
    benchmark::DoNotOptimize(shell::serve_asset(table(), "/?tab=logs", {policy, config::kAppOrigin}));
  }
}
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

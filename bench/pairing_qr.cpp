// The QR code of the pairing page's address, as start_pairing draws it.
#include "pairing/qr.h"

#include <benchmark/benchmark.h>
#include <qrcodegen.hpp>

namespace {

void BM_MakeQrSvgOfLanUrl(benchmark::State& state) {
  // 100 characters: "http://" + address + ":" + port + "/pair?s=" + 64-character nonce.
  std::string url = "http://192.168.100.200:54321/pair?s=" + std::string(64, 'e');
  url.resize(100, '0');
  for (auto _ : state) {
    auto svg = tessivane::pairing::make_qr_svg(url);
    benchmark::DoNotOptimize(svg);
  }
  state.SetLabel("100-character address");
}
BENCHMARK(BM_MakeQrSvgOfLanUrl)->Unit(benchmark::kMicrosecond);

// The encoder's share: the same code with the automatic mask choice (8 trial masks), and with a
// fixed mask for comparison.
void BM_EncoderAlone(benchmark::State& state) {
  std::string url = "http://192.168.100.200:54321/pair?s=" + std::string(64, 'e');
  int mask = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto qr = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()),
                                                qrcodegen::QrCode::Ecc::QUARTILE, 1, 40, mask, false);
    benchmark::DoNotOptimize(qr);
  }
  state.SetLabel(mask < 0 ? "automatic mask" : "fixed mask 0");
}
BENCHMARK(BM_EncoderAlone)->Arg(-1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

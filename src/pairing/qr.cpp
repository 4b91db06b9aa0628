#include "pairing/qr.h"

#include <qrcodegen.hpp>

#include <exception>
#include <vector>

namespace tessivane::pairing {
namespace {

constexpr int kQuietZone = 4;

std::vector<qrcodegen::QrSegment> segments_for(std::string_view text) {
  std::string owned(text);
  // The automatic mode choice reads a C string; text holding a NUL byte goes in as bytes.
  if (owned.find('\0') == std::string::npos) return qrcodegen::QrSegment::makeSegments(owned.c_str());
  return {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(owned.begin(), owned.end()))};
}

// Each horizontal run of dark modules is one rectangle of the path.
std::string render_svg(const qrcodegen::QrCode& qr) {
  int size = qr.getSize();
  std::string side = std::to_string(size + 2 * kQuietZone);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " + side + " " +
                    side + "\" stroke=\"none\"><rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/><path d=\"";
  svg.reserve(svg.size() + static_cast<std::size_t>(size * size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size;) {
      if (!qr.getModule(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < size && qr.getModule(x + run, y)) ++run;
      std::string length = std::to_string(run);
      svg += 'M' + std::to_string(x + kQuietZone) + ',' + std::to_string(y + kQuietZone) + 'h' + length + "v1h-" +
             length + 'z';
      x += run;
    }
  }
  svg += "\" fill=\"#000000\"/></svg>";
  return svg;
}

}  // namespace

std::expected<std::string, std::string> make_qr_svg(std::string_view text) {
  try {
    // No boost of the error-correction level: the code stays at level Q.
    auto qr = qrcodegen::QrCode::encodeSegments(segments_for(text), qrcodegen::QrCode::Ecc::QUARTILE,
                                                qrcodegen::QrCode::MIN_VERSION,
                                                qrcodegen::QrCode::MAX_VERSION, -1, false);
    return render_svg(qr);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("QR generation failed: ") + e.what());
  }
}

}  // namespace tessivane::pairing

#pragma once
// The QR code of the pairing page's address as an SVG document.

#include <expected>
#include <string>
#include <string_view>

namespace tessivane::pairing {

// ECC level Q, data mode, version and mask chosen by the encoder; black modules on white with a
// 4-module quiet zone, a view box and no fixed size. Fails with "QR generation failed: {}".
std::expected<std::string, std::string> make_qr_svg(std::string_view text);

}  // namespace tessivane::pairing

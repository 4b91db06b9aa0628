#pragma once
// Decodes a QR code given as SVG the way a phone would see it: rendered to a bitmap (rsvg-convert,
// else ImageMagick's convert) and read by zbarimg. An error that begins with "unavailable: " means
// that a tool is missing (the caller skips); any other error is a failed decode.

#include "temp_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessivane::fakes {

inline bool has_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::expected<std::string, std::string> decode_qr_svg(const std::string& svg) {
  if (!has_program("zbarimg")) return std::unexpected(std::string("unavailable: zbarimg (zbar-tools) is not installed"));
  const std::filesystem::path dir = make_private_dir("tessivane-qr");
  std::ofstream(dir / "code.svg") << svg;
  std::string in = (dir / "code.svg").string(), png = (dir / "code.png").string();
  std::string render;
  if (has_program("rsvg-convert")) render = "rsvg-convert -w 400 -b white -o '" + png + "' '" + in + "'";
  else if (has_program("convert")) render = "convert -density 300 '" + in + "' '" + png + "'";
  else return std::unexpected(std::string("unavailable: neither rsvg-convert nor convert is installed"));
  std::expected<std::string, std::string> result = std::unexpected(std::string("the SVG could not be rendered"));
  if (std::system((render + " >/dev/null 2>&1").c_str()) == 0) {
    std::string text;
    if (FILE* pipe = ::popen(("zbarimg --quiet --raw '" + png + "' 2>/dev/null").c_str(), "r")) {
      char buffer[512];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
      int status = ::pclose(pipe);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      result = status == 0 ? std::expected<std::string, std::string>(text)
                           : std::unexpected(std::string("zbarimg found no code"));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace tessivane::fakes

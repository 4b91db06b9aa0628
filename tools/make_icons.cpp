// make-icons: writes the bundle icons (PNG files, the Apple icon set and the Windows icon file)
// from the same drawing as the default window icon. Run by tools/make-icons.sh; the results are
// committed under config/icons/.
//
//   make-icons OUTPUT_DIR

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/icon_art.h"

namespace {

using Bytes = std::vector<unsigned char>;

// PNG chunks and the icns format store integers big-endian, while the ico directory uses the
// little-endian writers below.
void put_u32_be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_u16_le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// A PNG chunk holds the data length, then the type and data, then a CRC-32 over type plus data.
// This is why body joins the two before the checksum.
void put_chunk(Bytes& png, const char* type, const Bytes& data) {
  put_u32_be(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put_u32_be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes render(unsigned size) {
  Bytes rgba(4u * size * size);
  // The size equal to kWindowIconSize is drawn with 1 sample. Other sizes get 8 samples below 32
  // pixels and 4 from 32 up.
  const unsigned samples = size == tessivane::config::icon_art::kWindowIconSize ? 1 : (size < 32 ? 8 : 4);
  tessivane::config::icon_art::draw(rgba, size, samples);
  return rgba;
}

Bytes png_of(unsigned size) {
  const Bytes rgba = render(size);
  Bytes raw;
  for (unsigned y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    // Each scanline is one filter byte followed by size × 4 RGBA bytes. For size 32, that is 32
    // rows of 129 bytes, 4128 bytes in all.
    raw.insert(raw.end(), rgba.begin() + 4 * size * y, rgba.begin() + 4 * size * (y + 1));
  }
  // compressBound gives the largest possible zlib output, and compress2 writes the real length
  // back into packed_size before the resize.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(packed_size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32_be(header, size);
  put_u32_be(header, size);
  // The bytes are bit depth 8 and colour type 6, followed by compression, filter and interlace
  // methods 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

// Windows icon file: a directory of PNG images, in the order of the executable's icon group.
Bytes ico_of(const std::vector<unsigned>& sizes) {
  std::vector<Bytes> images;
  for (unsigned size : sizes) images.push_back(png_of(size));
  Bytes ico;
  // The header is a reserved 0, image type 1 for an icon, and the image count.
  put_u16_le(ico, 0);
  put_u16_le(ico, 1);
  put_u16_le(ico, static_cast<std::uint16_t>(sizes.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image. For the six sizes
  // main passes, the first image starts at 6 + 96 = 102.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Width and height are one byte each, so 256 and above are written as 0.
    const unsigned char dimension = sizes[i] >= 256 ? 0 : static_cast<unsigned char>(sizes[i]);
    ico.insert(ico.end(), {dimension, dimension, 0, 0});
    put_u16_le(ico, 1);   // planes
    put_u16_le(ico, 32);  // bits per pixel
    put_u32_le(ico, static_cast<std::uint32_t>(images[i].size()));
    put_u32_le(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// Apple icon set: typed PNG entries.
Bytes icns_of() {
  const std::pair<const char*, unsigned> entries[] = {
      {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  Bytes body;
  for (const auto& [type, size] : entries) {
    const Bytes png = png_of(size);
    body.insert(body.end(), type, type + 4);
    // Each entry's length counts its own 4-byte type and 4-byte length as well as the PNG. The
    // file length below counts the same way.
    put_u32_be(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes icns = {'i', 'c', 'n', 's'};
  put_u32_be(icns, static_cast<std::uint32_t>(body.size() + 8));
  icns.insert(icns.end(), body.begin(), body.end());
  return icns;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a file that cannot be opened or written throws
  // instead of being reported with its size.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  std::cout << path.string() << ": " << bytes.size() << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, apart from the 1 used for failures during the run.
  if (argc != 2) {
    std::cerr << "usage: make-icons OUTPUT_DIR\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write(dir / "32x32.png", png_of(32));
    write(dir / "128x128.png", png_of(128));
    write(dir / "128x128@2x.png", png_of(256));
    write(dir / "icon.icns", icns_of());
    write(dir / "icon.ico", ico_of({32, 16, 24, 48, 64, 256}));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make-icons: " << error.what() << "\n";
    return 1;
  }
}

#include "core/text.h"

#include <cstdint>
#include <optional>

namespace tessivane::text {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Decodes one scalar value at `i`; nullopt for an invalid sequence (whose first byte is then
// replaced as one unit, the way common decoders do it: maximal subpart).
std::optional<Decoded> decode_at(std::string_view s, std::size_t i, std::size_t& bad_len) {
  auto b = static_cast<unsigned char>(s[i]);
  bad_len = 1;
  if (b < 0x80) return Decoded{b, 1};
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return std::nullopt;
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
    bad_len = k + 1;
  }
  return Decoded{cp, len};
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character ending at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t bad = 0;
    auto d = decode_at(s, end - len, bad);
    if (d && d->len == len) return is_white_space(d->cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  // ASCII first: nearly every character that reaches trim is one, and it needs no decoding.
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                    static_cast<unsigned char>(s.back()) < 0x80))
    return s;
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t bad = 0;
    auto d = decode_at(s, begin, bad);
    if (!d || !is_white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t len = white_space_before(s, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    auto d = decode_at(s, i, bad);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    if (auto d = decode_at(s, i, bad)) {
      out.append(s.substr(i, d->len));
      i += d->len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count) {
    std::size_t bad = 0;
    auto d = decode_at(s, i, bad);
    i += d ? d->len : bad;
  }
  return s.substr(0, i);
}

}  // namespace tessivane::text

#include "core/text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace tessivane::text {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The number of bytes of the character that `lead` begins (1 for ASCII), 0 when none begins so.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range of the byte after `lead`: narrower than 80..BF where the lead alone would admit an
// overlong form, a surrogate or more than U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// Decodes one scalar value at `i`; nullopt for an invalid sequence (whose first byte is then
// replaced as one unit, the way common decoders do it: maximal subpart).
std::optional<Decoded> decode_at(std::string_view s, std::size_t i, std::size_t& bad_len) {
  auto b = static_cast<unsigned char>(s[i]);
  bad_len = 1;
  std::size_t len = sequence_length(b);
  if (len == 0) return std::nullopt;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  auto [lo, hi] = second_byte_range(b);
  for (std::size_t k = 1; k < len; ++k, lo = 0x80, hi = 0xBF) {
    if (i + k >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
    bad_len = k + 1;
  }
  return Decoded{cp, len};
}

// The length of the well-formed character at `i`, or 0: decode_at's check without decoding.
std::size_t valid_length_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = sequence_length(b);
  if (len == 0 || s.size() - i < len) return 0;
  auto [lo, hi] = second_byte_range(b);
  for (std::size_t k = 1; k < len; ++k, lo = 0x80, hi = 0xBF) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return 0;
  }
  return len;
}

// The first byte at or after `i` that is not ASCII, or the end. Most text is nearly all ASCII
// (logs are): eight bytes at a time pass with one test.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::uint64_t word = 0; s.size() - i >= 8; i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if (!(word & kHighBits)) continue;
    if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(word & kHighBits) / 8;
    break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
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
  for (std::size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
    std::size_t len = valid_length_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t utf8_sequence_length(char lead) { return sequence_length(static_cast<unsigned char>(lead)); }

std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    return sequence_length(c) > k ? k : 0;
  }
  return 0;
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

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tessivane::text

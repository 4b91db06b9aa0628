#include "diagnostics/utf8_check.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tessivane::diagnostics {
namespace {

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Length of the character that `lead` begins (1 for ASCII); 0 when no character begins so.
std::size_t sequence_length(char lead) {
  unsigned char b = byte(lead);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Length of the well-formed character at `p` (before `end`), or 0. The second byte's range is
// narrowed where the lead alone would admit an overlong form, a surrogate or more than U+10FFFF.
std::size_t character_at(const char* p, const char* end) {
  std::size_t len = sequence_length(*p);
  if (len < 2 || static_cast<std::size_t>(end - p) < len) return 0;
  unsigned char lo = 0x80, hi = 0xBF;
  switch (byte(*p)) {
    case 0xE0: lo = 0xA0; break;
    case 0xED: hi = 0x9F; break;
    case 0xF0: lo = 0x90; break;
    case 0xF4: hi = 0x8F; break;
    default: break;
  }
  for (std::size_t k = 1; k < len; ++k, lo = 0x80, hi = 0xBF)
    if (byte(p[k]) < lo || byte(p[k]) > hi) return 0;
  return len;
}

// The first byte at or after `p` that is not ASCII, or `end`. Logs are nearly all ASCII: eight
// bytes at a time pass with one test.
const char* skip_ascii(const char* p, const char* end) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::uint64_t word = 0; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if (!(word & kHighBits)) continue;
    if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(word & kHighBits) / 8;
    break;
  }
  while (p != end && byte(*p) < 0x80) ++p;
  return p;
}

}  // namespace

std::size_t incomplete_tail(std::string_view s) {
  for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
    char c = s[s.size() - k];
    if ((byte(c) & 0xC0) == 0x80) continue;
    return sequence_length(c) > k ? k : 0;
  }
  return 0;
}

bool Utf8Check::check(std::string_view bytes) {
  const char* end = bytes.data() + bytes.size();
  for (const char* p = skip_ascii(bytes.data(), end); p != end; p = skip_ascii(p, end)) {
    std::size_t len = character_at(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

bool Utf8Check::feed(std::string_view bytes) {
  if (!ok_) return false;
  if (carry_len_ > 0) {
    std::size_t want = sequence_length(carry_[0]);
    std::size_t take = std::min(want - carry_len_, bytes.size());
    std::copy_n(bytes.begin(), take, carry_.begin() + static_cast<std::ptrdiff_t>(carry_len_));
    carry_len_ += take;
    bytes.remove_prefix(take);
    if (carry_len_ < want) return true;
    ok_ = check(std::string_view(carry_.data(), carry_len_));
    carry_len_ = 0;
  }
  std::size_t tail = incomplete_tail(bytes);
  ok_ = ok_ && check(bytes.substr(0, bytes.size() - tail));
  std::copy_n(bytes.end() - static_cast<std::ptrdiff_t>(tail), tail, carry_.begin());
  carry_len_ = tail;
  return ok_;
}

}  // namespace tessivane::diagnostics

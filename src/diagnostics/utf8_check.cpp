/*
 * Checks streamed bytes for UTF-8 by finishing a character carried over from the last piece,
 * judging the new piece's whole characters and carrying its incomplete tail.
 */
#include "diagnostics/utf8_check.h"

#include "core/text.h"

#include <algorithm>

namespace tessivane::diagnostics {

bool Utf8Check::feed(std::string_view bytes) {
  if (!ok_) return false;
  // Example: a three-byte character split 1 and 2: want is 3, two bytes are taken here, and the
  // joined character is judged.
  if (carry_len_ > 0) {
    std::size_t want = text::utf8_sequence_length(carry_[0]);
    std::size_t take = std::min(want - carry_len_, bytes.size());
    std::copy_n(bytes.begin(), take, carry_.begin() + static_cast<std::ptrdiff_t>(carry_len_));
    carry_len_ += take;
    bytes.remove_prefix(take);
    if (carry_len_ < want) return true;
    ok_ = text::is_valid_utf8(std::string_view(carry_.data(), carry_len_));
    carry_len_ = 0;
  }
  std::size_t tail = text::incomplete_utf8_tail(bytes);
  ok_ = ok_ && text::is_valid_utf8(bytes.substr(0, bytes.size() - tail));
  std::copy_n(bytes.end() - static_cast<std::ptrdiff_t>(tail), tail, carry_.begin());
  carry_len_ = tail;
  return ok_;
}

}  // namespace tessivane::diagnostics

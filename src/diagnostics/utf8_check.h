#pragma once
// Checking text for UTF-8 while it streams past in pieces of any size: a character split
// between two pieces is carried over to the next, and each whole run is text::is_valid_utf8's
// to judge.

#include <array>
#include <cstddef>
#include <string_view>

namespace tessivane::diagnostics {

class Utf8Check {
 public:
  // False once the bytes so far cannot begin UTF-8 text; stays false.
  bool feed(std::string_view bytes);
  // The end: true when everything fed was UTF-8, the last character complete.
  bool finish() const { return ok_ && carry_len_ == 0; }

 private:
  std::array<char, 4> carry_{};
  std::size_t carry_len_ = 0;
  bool ok_ = true;
};

}  // namespace tessivane::diagnostics

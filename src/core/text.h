#pragma once
// Text helpers shared by every module: Unicode-aware trimming, UTF-8 checks and HTML escaping.

#include <string>
#include <string_view>

namespace tessivane::text {

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
// A byte-order mark (U+FEFF) is not white space and stays.
std::string_view trim(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The number of bytes of the character that `lead` begins (1 for ASCII), 0 when none begins so.
std::size_t utf8_sequence_length(char lead);

// The number of bytes at the end of `s` that begin a character too long for them (0 when none).
std::size_t incomplete_utf8_tail(std::string_view s);

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view s);

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n);

// True when `haystack` contains `needle`.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Text put in an HTML page as it is, in an element or in an attribute's value in quotes: "&"
// first, then "<", ">", '"' and "'".
std::string html_escape(std::string_view text);

}  // namespace tessivane::text

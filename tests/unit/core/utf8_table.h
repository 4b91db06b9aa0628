#pragma once
// Byte sequences from the UTF-8 definition itself, each with the answer written out: whether it
// is well-formed, and what a decoder that replaces each maximal invalid subpart by one U+FFFD
// makes of it. Shared by the tests of every UTF-8 reader, so that none of them is its own
// reference.

#include <string>
#include <vector>

namespace tessivane::test {

struct Utf8Case {
  std::string what;
  std::string bytes;
  bool valid;
  std::string decoded;
};

// `n` replacement characters.
inline std::string fffd(int n = 1) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

inline Utf8Case well_formed(std::string what, std::string bytes) {
  std::string decoded = bytes;
  return {std::move(what), std::move(bytes), true, std::move(decoded)};
}

inline Utf8Case ill_formed(std::string what, std::string bytes, std::string decoded) {
  return {std::move(what), std::move(bytes), false, std::move(decoded)};
}

inline std::vector<Utf8Case> utf8_definition_cases() {
  using namespace std::string_literals;
  return {
      well_formed("empty", ""),
      well_formed("NUL and DEL are ASCII", "\x00\x7F"s),
      // Two bytes: C2..DF, then 80..BF.
      well_formed("U+0080, the first two-byte", "\xC2\x80"),
      well_formed("U+07FF, the last two-byte", "\xDF\xBF"),
      ill_formed("overlong NUL", "\xC0\x80", fffd(2)),
      ill_formed("overlong U+007F", "\xC1\xBF", fffd(2)),
      ill_formed("overlong slash", "\xC0\xAF", fffd(2)),
      ill_formed("two-byte lead at the end", "\xC2", fffd()),
      ill_formed("two-byte lead before ASCII", "\xC2\x7F", fffd() + "\x7F"),
      ill_formed("two-byte lead before a lead", "\xC2\xC3\xA9", fffd() + "\xC3\xA9"),
      // Three bytes: E0 A0..BF, E1..EC 80..BF, ED 80..9F, EE..EF 80..BF; then 80..BF.
      well_formed("U+0800, the first three-byte", "\xE0\xA0\x80"),
      ill_formed("overlong U+07FF", "\xE0\x9F\xBF", fffd(3)),
      ill_formed("overlong NUL in three bytes", "\xE0\x80\x80", fffd(3)),
      well_formed("U+1000", "\xE1\x80\x80"),
      well_formed("U+CFFF", "\xEC\xBF\xBF"),
      well_formed("U+D000", "\xED\x80\x80"),
      well_formed("U+D7FF, the last before the surrogates", "\xED\x9F\xBF"),
      ill_formed("U+D800, the first surrogate", "\xED\xA0\x80", fffd(3)),
      ill_formed("U+DBFF", "\xED\xAF\xBF", fffd(3)),
      ill_formed("U+DC00", "\xED\xB0\x80", fffd(3)),
      ill_formed("U+DFFF, the last surrogate", "\xED\xBF\xBF", fffd(3)),
      ill_formed("a surrogate pair, each half in three bytes", "\xED\xA0\xBD\xED\xB8\x80", fffd(6)),
      well_formed("U+E000, the first after the surrogates", "\xEE\x80\x80"),
      well_formed("byte-order mark", "\xEF\xBB\xBF"),
      well_formed("U+FFFD", "\xEF\xBF\xBD"),
      well_formed("U+FFFF, a noncharacter, is still well-formed", "\xEF\xBF\xBF"),
      ill_formed("three-byte lead at the end", "\xE2", fffd()),
      ill_formed("three-byte character without its last byte", "\xE2\x82", fffd()),
      ill_formed("three-byte character cut by ASCII", "\xE2\x82.", fffd() + "."),
      ill_formed("three-byte lead before ASCII", "\xE2.", fffd() + "."),
      // Four bytes: F0 90..BF, F1..F3 80..BF, F4 80..8F; then 80..BF twice.
      well_formed("U+10000, the first four-byte", "\xF0\x90\x80\x80"),
      ill_formed("overlong U+FFFF", "\xF0\x8F\xBF\xBF", fffd(4)),
      ill_formed("overlong NUL in four bytes", "\xF0\x80\x80\x80", fffd(4)),
      well_formed("U+1F600", "\xF0\x9F\x98\x80"),
      well_formed("U+FFFFF", "\xF3\xBF\xBF\xBF"),
      well_formed("U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF"),
      ill_formed("U+110000, past the last", "\xF4\x90\x80\x80", fffd(4)),
      ill_formed("lead F5", "\xF5\x80\x80\x80", fffd(4)),
      ill_formed("lead F7, as for U+1FFFFF", "\xF7\xBF\xBF\xBF", fffd(4)),
      ill_formed("five-byte form", "\xF8\x88\x80\x80\x80", fffd(5)),
      ill_formed("six-byte form", "\xFC\x84\x80\x80\x80\x80", fffd(6)),
      ill_formed("FE and FF never occur", "\xFE\xFF", fffd(2)),
      ill_formed("four-byte lead at the end", "\xF0", fffd()),
      ill_formed("four-byte character without its last byte", "\xF0\x9F\x98", fffd()),
      ill_formed("four-byte character without two bytes", "\xF0\x9F", fffd()),
      ill_formed("four-byte character cut by ASCII", "\xF0\x9F\x98.", fffd() + "."),
      ill_formed("U+10FFFF without its last byte", "\xF4\x8F\xBF", fffd()),
      // Continuation bytes without a lead.
      ill_formed("80 alone", "\x80", fffd()),
      ill_formed("BF alone", "\xBF", fffd()),
      ill_formed("continuations in a row", "\x80\xBF\x80", fffd(3)),
      ill_formed("one continuation too many", "\xC3\xA9\xA9", "\xC3\xA9" + fffd()),
      ill_formed("four continuations after a four-byte lead", "\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + fffd()),
      // The Unicode Standard's own example of maximal subparts.
      ill_formed("a F1 80 80 E1 80 C2 b 80 c 80 BF d", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 "a" + fffd(3) + "b" + fffd() + "c" + fffd(2) + "d"),
  };
}

// ASCII is passed eight bytes at a time: the same faults and characters at every place in and
// after such a run, and runs of every length to seventeen.
inline std::vector<Utf8Case> ascii_run_cases() {
  std::vector<Utf8Case> cases;
  for (std::size_t at = 0; at <= 17; ++at) {
    std::string before(at, 'a'), after(20 - at, 'z');
    std::string where = " after " + std::to_string(at) + " ASCII bytes";
    cases.push_back(well_formed("ASCII only, " + std::to_string(at) + " bytes", before + "\x7F"));
    cases.push_back(well_formed("e-acute" + where, before + "\xC3\xA9" + after));
    cases.push_back(well_formed("euro sign" + where, before + "\xE2\x82\xAC" + after));
    cases.push_back(well_formed("U+10FFFF" + where, before + "\xF4\x8F\xBF\xBF" + after));
    cases.push_back(ill_formed("stray continuation" + where, before + "\x80" + after, before + fffd() + after));
    cases.push_back(ill_formed("surrogate" + where, before + "\xED\xA0\x80" + after, before + fffd(3) + after));
    cases.push_back(ill_formed("overlong" + where, before + "\xC0\xAF" + after, before + fffd(2) + after));
    cases.push_back(ill_formed("past U+10FFFF" + where, before + "\xF4\x90\x80\x80" + after, before + fffd(4) + after));
    cases.push_back(ill_formed("lead at the end" + where, before + "\xE2\x82", before + fffd()));
  }
  return cases;
}

}  // namespace tessivane::test

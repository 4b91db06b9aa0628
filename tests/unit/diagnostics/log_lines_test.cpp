// Line selection read as a stream: the UTF-8 check over pieces, the bound on kept text, and
// files whose characters and line ends fall across the reads.
#include "diagnostics/log_lines.h"
#include "diagnostics/utf8_check.h"

#include "../core/utf8_table.h"
#include "core/text.h"
#include "fake_install.h"
#include "rewriting_reads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <random>

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Creates missing directories and replaces the content. The stream is a temporary, so it is
// closed, and the bytes are written, before the next statement reads them.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Feeds one Utf8Check in pieces cut at the given offsets, which must rise and stay within the
// size. A cut at 0 feeds an empty piece first. Only finish gives the verdict, so a character left
// open by the last piece counts against the input.
bool stream_check(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  Utf8Check check;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    check.feed(bytes.substr(from, cut - from));
    from = cut;
  }
  check.feed(bytes.substr(from));
  return check.finish();
}

TEST(Utf8Check, AnswersAsTheDefinitionWhereverThePiecesAreCut) {
  auto cases = test::utf8_definition_cases();
  auto runs = test::ascii_run_cases();
  cases.insert(cases.end(), runs.begin(), runs.end());
  for (const test::Utf8Case& c : cases) {
    std::string_view s = c.bytes;
    // Each case is checked whole, then split once at every offset including both ends, then one
    // byte per piece. The verdict must not depend on where the pieces are cut.
    ASSERT_EQ(stream_check(s, {}), c.valid) << c.what;
    for (std::size_t cut = 0; cut <= s.size(); ++cut)
      ASSERT_EQ(stream_check(s, {cut}), c.valid) << c.what << " cut at " << cut;
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < s.size(); ++cut) every_byte.push_back(cut);
    ASSERT_EQ(stream_check(s, every_byte), c.valid) << c.what << " byte by byte";
  }
}

TEST(Utf8Check, AgreesWithTheWholeTextCheckWhereverThePiecesAreCut) {
  // Every sequence of up to three bytes drawn from the bytes where the rules change, and of four
  // where the first is a four-byte lead or above.
  const std::string edges = "\x00\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF"s;
  std::vector<std::string> samples{""};
  // Each round extends only the samples exactly one byte shorter. The 19 edge bytes give 19, 361
  // and 6859 samples of one to three bytes. Four-byte samples extend only the 4·19·19 three-byte
  // ones that start at F0, F4, F5 or FF, giving 27436. The cast stops bytes from 0x80 up from
  // comparing as negative where char is signed.
  for (std::size_t len = 1; len <= 4; ++len) {
    std::vector<std::string> longer;
    for (const auto& s : samples)
      if (s.size() == len - 1 && (len < 4 || static_cast<unsigned char>(s[0]) >= 0xF0))
        for (char c : edges) longer.push_back(s + c);
    samples.insert(samples.end(), longer.begin(), longer.end());
  }
  for (const std::string& s : samples) {
    bool expected = text::is_valid_utf8(s);
    ASSERT_EQ(stream_check(s, {}), expected) << testing::PrintToString(s);
    for (std::size_t cut = 0; cut <= s.size(); ++cut)
      ASSERT_EQ(stream_check(s, {cut}), expected) << testing::PrintToString(s) << " cut at " << cut;
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < s.size(); ++cut) every_byte.push_back(cut);
    ASSERT_EQ(stream_check(s, every_byte), expected) << testing::PrintToString(s) << " byte by byte";
  }
}

TEST(Utf8Check, AsciiFastPathSeesEveryByte) {
  // The fast path takes sixteen bytes at a time: a character anywhere in or after such a run.
  for (std::size_t at = 0; at < 40; ++at) {
    // For every `at` below 40, the good string has a two-byte character there, ending by byte 41
    // of 48. The bad string has a lone continuation byte there.
    std::string good(48, 'a');
    good.replace(at, 2, "\xC3\xA9");
    std::string bad(48, 'a');
    bad[at] = '\x80';
    EXPECT_TRUE(stream_check(good, {})) << at;
    EXPECT_FALSE(stream_check(bad, {})) << at;
    // The cut at at/2 leaves the fault in the second piece, e.g. a cut at 5 for at 10. The first
    // piece is then valid, and the failure found after it must still be reported.
    EXPECT_FALSE(stream_check(bad, {at / 2})) << "a failure stays, whatever follows: " << at;
  }
}

TEST(KeptTextLimit, CutsOnlyWhatExceedsItAtACharacterBoundary) {
  struct Case {
    const char* what;
    bool last;
    std::string text;
    std::size_t n, limit;
    std::string kept;
  } cases[] = {
      {"last lines that fit exactly", true, "aa\nbb\ncc\n", 2, 5, "bb\ncc"},
      {"one byte over keeps the end", true, "aa\nbb\ncc\n", 2, 4, "b\ncc"},
      {"a cut inside a character drops its rest", true, "x\xE2\x82\xAC\xE2\x82\xAC\n", 1, 4, "\xE2\x82\xAC"},
      {"a line without end longer than the limit", true, "old\n" + std::string(10, 'z') + "end", 3, 6, "zzzend"},
      {"first lines that fit exactly", false, "aa\nbb\ncc\n", 2, 5, "aa\nbb"},
      {"first lines one byte over keep the start", false, "aa\nbb\ncc\n", 2, 4, "aa\nb"},
      {"a first cut inside a character drops it", false, "\xE2\x82\xAC\xE2\x82\xAC\n", 1, 5, "\xE2\x82\xAC"},
      {"no lines wanted", true, "aa\n", 0, 10, ""},
  };
  for (const Case& c : cases) {
    // For example, "bb\ncc" is 5 bytes and a limit of 4 drops its first byte. Where the cut falls
    // inside a character, that character's leftover bytes are dropped rather than kept partial.
    std::string kept = c.last ? last_lines(c.text, c.n, c.limit) : first_lines(c.text, c.n, c.limit);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

// A text of lines of many lengths (empty ones, CR LF ends, a few long ones), several reads long.
std::string mixed_lines(std::size_t size) {
  // The fixed seed makes the text the same on every run.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    // About one line in nine may be up to 3000 bytes long; the rest are under 120. Every fifth
    // line gets a three-byte character, about one in four ends in CR LF, and the text closes on an
    // unended line.
    std::size_t length = random() % 9 == 0 ? random() % 3000 : random() % 120;
    text += std::to_string(i) + std::string(length, i % 2 ? 'a' : 'b');
    if (i % 5 == 0) text += "\xE2\x82\xAC";
    text += random() % 4 == 0 ? "\r\n" : "\n";
  }
  return text + "unended";
}

TEST(KeptTextLimit, LimitedLastLinesAreTheEndOfTheFullSelection) {
  std::string text = mixed_lines(1 << 20);
  for (std::size_t n : {1u, 200u, 5000u}) {
    std::string full = last_lines(text, n);
    for (std::size_t limit : {std::size_t{1000}, std::size_t{100'000}, std::size_t{300'000}}) {
      std::string kept = last_lines(text, n, limit);
      ASSERT_LE(kept.size(), limit);
      // The kept text may fall up to three bytes short of the limit, for a character that the cut
      // fell inside. It must still be the tail of the unlimited selection and valid UTF-8.
      ASSERT_LE(std::min(full.size(), limit) - kept.size(), 3u) << "n " << n << " limit " << limit;
      ASSERT_TRUE(full.ends_with(kept)) << "n " << n << " limit " << limit;
      ASSERT_TRUE(text::is_valid_utf8(kept));
    }
  }
}

class LineFileTest : public ::testing::Test {
 protected:
  fs::path file() { return install.root() / "some.log"; }
  fakes::FakeServiceInstall install;
};

TEST_F(LineFileTest, StreamedSelectionEqualsTheWholeText) {
  std::string mixed = mixed_lines(3 * kLineReadChunk + 12345);
  // Nine-byte lines after a two-byte one: the first read ends between a CR and its LF.
  std::string crlf = "p\n";
  while (crlf.size() < kLineReadChunk + 40'000) crlf += "1234567\r\n";
  ASSERT_EQ(crlf.substr(kLineReadChunk - 1, 2), "\r\n");
  // The texts are an unended one, the same text ended by LF, and the CR LF one. Each must give,
  // when streamed from the file, what the whole-text selection gives.
  for (const std::string& text : {mixed, mixed + "\n", crlf}) {
    write(file(), text);
    for (std::size_t n : {1u, 2u, 200u, 5000u, 1000000u}) {
      SCOPED_TRACE(testing::Message() << text.size() << " bytes ending in " << testing::PrintToString(text.back())
                                      << ", " << n << " lines");
      EXPECT_EQ(read_last_lines(file(), n), last_lines(text, n));
      EXPECT_EQ(read_first_lines(file(), n), first_lines(text, n));
    }
  }
}

TEST_F(LineFileTest, CharactersAndLineEndsAcrossTheReadBoundary) {
  struct Case {
    const char* what;
    std::string across;  // placed so that its first `before` bytes end the first read
    std::size_t before;
    std::optional<std::string> last_line;  // nullopt: unreadable
  } cases[] = {
      {"two-byte character 1|1", "\xC3\xA9.", 1, "x\xC3\xA9."},
      {"three-byte character 1|2", "\xE2\x82\xAC.", 1, "x\xE2\x82\xAC."},
      {"three-byte character 2|1", "\xE2\x82\xAC.", 2, "x\xE2\x82\xAC."},
      {"four-byte character 1|3", "\xF0\x9F\x98\x80.", 1, "x\xF0\x9F\x98\x80."},
      {"four-byte character 2|2", "\xF0\x9F\x98\x80.", 2, "x\xF0\x9F\x98\x80."},
      {"four-byte character 3|1", "\xF0\x9F\x98\x80.", 3, "x\xF0\x9F\x98\x80."},
      {"CR LF split between the reads", "\r\nnext", 1, "next"},
      {"CR alone at the end of a read", "\rnext", 1, "x\rnext"},
      {"lead byte before ASCII", "\xE2" "ab", 1, std::nullopt},
      {"a stray byte in the next read", "ab\xFF", 1, std::nullopt},
      {"character cut off by the end of the file", "\xE2\x82", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The a's and "\nx" take kLineReadChunk - before bytes, so the first `before` bytes of
    // `across` close the first read. For example, with "\xC3\xA9." and before 1, C3 is that read's
    // last byte.
    std::string bytes = std::string(kLineReadChunk - c.before - 2, 'a') + "\nx" + c.across;
    write(file(), bytes);
    auto last = read_last_lines(file(), 1);
    auto first = read_first_lines(file(), 1);
    // The first line is all a's, yet read_first_lines must fail too, because the check covers the
    // whole file. A lone CR does not end a line, while a CR LF split between reads does.
    if (!c.last_line) {
      ASSERT_FALSE(last) << c.what;
      EXPECT_EQ(last.error().code, EILSEQ) << c.what;
      EXPECT_FALSE(first) << c.what << ": the check goes on past the lines kept";
      continue;
    }
    ASSERT_TRUE(last) << c.what << ": " << last.error().message;
    EXPECT_EQ(*last, *c.last_line) << c.what;
    EXPECT_EQ(first, std::string(kLineReadChunk - c.before - 2, 'a')) << c.what;
  }
}

TEST_F(LineFileTest, ALineThatNeverEndsKeepsOnlyTheLimit) {
  // Sparse: the hole reads as NUL bytes, UTF-8 without a single line end.
  std::string marker = "the last bytes";
  write(file(), "the first bytes");
  // The hole left by the resize reads as NUL bytes, making one line over a megabyte longer than
  // kKeptTextLimit. Exactly the limit is kept, ending with the marker for the last lines and
  // starting with the first bytes for the first.
  fs::resize_file(file(), kKeptTextLimit + (1 << 20));
  std::ofstream(file(), std::ios::binary | std::ios::app) << marker;
  auto last = read_last_lines(file(), 200);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(last->size(), kKeptTextLimit);
  EXPECT_TRUE(last->ends_with(marker));
  auto first = read_first_lines(file(), 100);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), kKeptTextLimit);
  EXPECT_TRUE(first->starts_with("the first bytes"));
}

// "word from\n" to "word to\n".
std::string numbered(const std::string& word, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += word + " " + std::to_string(i) + "\n";
  return text;
}

TEST_F(LineFileTest, AFileThatShrinksWhileItIsReadIsReadAgainAsItIsThen) {
  std::string across = std::string(kLineReadChunk - 1, 'a') + "\xE2\x82\xAC\nold last\n";
  std::string old_lines = numbered("old", 1, 60'000);  // over two reads long
  std::string new_lines = numbered("new", 1, 30'000);  // over one read long, shorter than the old
  ASSERT_GT(new_lines.size(), kLineReadChunk);
  // Rotated to a text that is shorter than the old one but goes on past the first read, whose
  // last byte began a character: the second read's bytes do not complete it.
  std::string long_line(kLineReadChunk, 'b');
  // The rotated text has two lines, the second a whole read long, in fewer bytes than `across`.
  // The first read ended on a lead byte that the new bytes never complete, and the expected answer
  // is the new text's two lines.
  std::string rotated = "new 1\n" + long_line + "\n";
  ASSERT_LT(rotated.size(), across.size());
  struct Case {
    const char* what;
    const std::string& before;
    std::string after;  // written in place before the second read
    std::string last, first;
  } cases[] = {
      {"the first read ends inside a character", across, "new 1\nnew 2\nnew 3\n", "new 2\nnew 3", "new 1\nnew 2"},
      {"a rotation cuts the character at the end of the first read", across, rotated, "new 1\n" + long_line,
       "new 1\n" + long_line},
      {"the first read holds old lines", old_lines, "new 1\nnew 2\nnew 3\n", "new 2\nnew 3", "new 1\nnew 2"},
      {"emptied", old_lines, "", "", ""},
      {"the new text is over a read long", old_lines, new_lines, "new 29999\nnew 30000", "new 1\nnew 2"},
  };
  for (const Case& c : cases) {
    write(file(), c.before);
    // The file is rewritten before the second read. Each case expects only the lines of the text
    // as it stands after the rewrite.
    auto last = read_last_lines(file(), 2, test::rewrite_before_read(file(), 2, c.after));
    ASSERT_TRUE(last) << c.what << ": " << last.error().message;
    EXPECT_EQ(*last, c.last) << c.what;
    write(file(), c.before);
    auto first = read_first_lines(file(), 2, test::rewrite_before_read(file(), 2, c.after));
    ASSERT_TRUE(first) << c.what << ": " << first.error().message;
    EXPECT_EQ(*first, c.first) << c.what;
  }
}

TEST_F(LineFileTest, AFileThatShrinksAgainWhileItIsReadAgainFails) {
  // Before every read a text half as long as the one before.
  auto halving = [this] {
    return test::rewriting_reads(file(), [](int read) { return std::optional(numbered("new", 1, 60'000 >> read)); });
  };
  write(file(), numbered("old", 1, 60'000));
  auto last = read_last_lines(file(), 2, halving());
  ASSERT_FALSE(last) << *last;
  EXPECT_EQ(last.error().message, kShrankTwice);
  write(file(), numbered("old", 1, 60'000));
  auto first = read_first_lines(file(), 2, halving());
  ASSERT_FALSE(first) << *first;
  EXPECT_EQ(first.error().message, kShrankTwice);
}

TEST_F(LineFileTest, OnlyRegularFilesAreOpened) {
  // A FIFO with no writer would block an ordinary open for reading, so the refusal must come
  // first. A link to the /dev/zero device is refused too, and a missing file reports not-found.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(read_last_lines(file(), 5).error().message, "not a regular file");  // no writer: must not wait
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(read_first_lines(file(), 5).error().message, "not a regular file");
  EXPECT_TRUE(read_last_lines(install.root() / "absent.log", 5).error().not_found());
}

}  // namespace
}  // namespace tessivane::diagnostics

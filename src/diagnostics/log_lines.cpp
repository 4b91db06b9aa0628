#include "diagnostics/log_lines.h"

#include "core/text.h"
#include "diagnostics/utf8_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>

namespace tessivane::diagnostics {
namespace {

// Receives each line as pieces (none for an empty line), then its end.
class LineSink {
 public:
  virtual void append(std::string_view piece) = 0;
  virtual void end_line() = 0;
  // True once no later line can change what the sink keeps.
  virtual bool satisfied() const { return false; }
  // How many bytes at the start of `bytes` end before enough whole lines of `bytes` that nothing
  // up to there can be kept; the sink then drops what it holds, and the caller skips them.
  virtual std::size_t drop_superseded(std::string_view) { return 0; }

 protected:
  ~LineSink() = default;
};

// The line rule over bytes that may arrive in pieces: a "\r" at the end of a piece is held back
// until the next piece tells whether an "\n" follows it.
class LineSplitter {
 public:
  explicit LineSplitter(LineSink& sink) : sink_(sink) {}

  // `more`: further bytes may follow (false for a whole text, which then holds nothing back).
  void feed(std::string_view bytes, bool more) {
    if (bytes.empty()) return;
    if (held_cr_) {
      held_cr_ = false;
      if (bytes.front() != '\n') sink_.append("\r");
    }
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
      std::string_view piece = bytes.substr(0, end);
      if (piece.ends_with('\r')) piece.remove_suffix(1);
      if (!piece.empty()) sink_.append(piece);
      sink_.end_line();
      open_ = false;
      bytes.remove_prefix(end + 1);
    }
    if (bytes.empty()) return;
    open_ = true;
    if (more && bytes.ends_with('\r')) {
      bytes.remove_suffix(1);
      held_cr_ = true;
    }
    if (!bytes.empty()) sink_.append(bytes);
  }

  // Bytes up to and including an "\n" were passed by: what came before no longer counts.
  void skipped_to_line_end() { held_cr_ = open_ = false; }

  // A last line without "\n" is a line, a "\r" at its end included.
  void finish() {
    if (held_cr_) sink_.append("\r");
    if (open_) sink_.end_line();
    held_cr_ = open_ = false;
  }

 private:
  LineSink& sink_;
  bool open_ = false;     // a line has begun and not ended
  bool held_cr_ = false;  // the last byte fed was a "\r"
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `n` lines joined with "\n", of which at most `limit` bytes are kept (their end).
// Text is kept from `base_` on and used from `head_` on (offsets counted over all text appended),
// so dropping the oldest line or the front of a long one costs nothing until the unused front
// is worth moving.
class LastLines final : public LineSink {
 public:
  LastLines(std::size_t n, std::size_t limit) : n_(n), limit_(limit) {}

  void append(std::string_view piece) override {
    if (n_ == 0) return;
    if (!open_) begin_line();
    kept_.append(piece);
    enforce_limit();
  }

  void end_line() override {
    if (n_ == 0) return;
    if (!open_) begin_line();
    open_ = false;
  }

  // The last n lines of `bytes` (they end in its last n line ends, or an unended last line and
  // the n - 1 before) push out everything before the (n + 1)th line end from the end.
  std::size_t drop_superseded(std::string_view bytes) override {
    std::size_t at = bytes.size();
    for (std::size_t ends = 0; ends <= n_; ++ends) {
      if (at == 0) return 0;
      at = bytes.rfind('\n', at - 1);
      if (at == std::string_view::npos) return 0;
    }
    kept_.clear();
    starts_.clear();
    base_ = head_ = 0;
    open_ = false;
    return at + 1;
  }

  std::string take() && {
    std::size_t from = static_cast<std::size_t>(head_ - base_);
    // A cut by the limit may fall inside a character: its rest is no text of its own.
    for (int k = 0; k < 3 && from < kept_.size() && is_continuation(kept_[from]); ++k) ++from;
    kept_.erase(0, from);
    return std::move(kept_);
  }

 private:
  static constexpr std::size_t kMinMove = std::size_t{64} << 10;

  std::uint64_t end() const { return base_ + kept_.size(); }

  void begin_line() {
    if (!starts_.empty()) kept_ += '\n';
    starts_.push_back(end());
    open_ = true;
    if (starts_.size() > n_) {
      starts_.pop_front();
      head_ = std::max(head_, starts_.front());
    }
    enforce_limit();
  }

  void enforce_limit() {
    if (end() - head_ > limit_) head_ = end() - limit_;
    // Moving the used text costs at most two bytes per byte appended and leaves no more than half
    // as much unused.
    std::uint64_t unused = head_ - base_;
    if (unused >= kMinMove && unused >= (kept_.size() - unused) / 2) {
      kept_.erase(0, static_cast<std::size_t>(unused));
      base_ = head_;
    }
  }

  std::size_t n_;
  std::size_t limit_;
  std::string kept_;
  std::uint64_t base_ = 0;
  std::uint64_t head_ = 0;
  std::deque<std::uint64_t> starts_;  // where each of the last lines begins (after its "\n")
  bool open_ = false;
};

// The first `n` lines joined with "\n", of which at most `limit` bytes are kept (their start).
class FirstLines final : public LineSink {
 public:
  FirstLines(std::size_t n, std::size_t limit) : n_(n), limit_(limit) {}

  void append(std::string_view piece) override {
    if (satisfied()) return;
    if (!open_) begin_line();
    kept_.append(piece.substr(0, limit_ - std::min(limit_, kept_.size())));
  }

  void end_line() override {
    if (satisfied()) return;
    if (!open_) begin_line();
    open_ = false;
    ++lines_;
  }

  bool satisfied() const override { return lines_ >= n_ || kept_.size() >= limit_; }

  std::string take() && {
    kept_.resize(kept_.size() - text::incomplete_utf8_tail(kept_));  // a character cut by the limit
    return std::move(kept_);
  }

 private:
  void begin_line() {
    if (lines_ > 0) kept_ += '\n';
    open_ = true;
  }

  std::size_t n_;
  std::size_t limit_;
  std::string kept_;
  std::size_t lines_ = 0;
  bool open_ = false;
};

// Every line of a whole text as a view into it (one feed: each line comes as one piece).
class LineViews final : public LineSink {
 public:
  void append(std::string_view piece) override {
    lines.push_back(piece);
    open_ = true;
  }
  void end_line() override {
    if (!open_) lines.emplace_back();
    open_ = false;
  }
  std::vector<std::string_view> lines;

 private:
  bool open_ = false;
};

template <class Sink>
Sink split_text(std::string_view text, Sink sink) {
  LineSplitter splitter(sink);
  splitter.feed(text, false);
  splitter.finish();
  return sink;
}

platform::FileError not_utf8() { return platform::FileError{EILSEQ, "stream did not contain valid UTF-8"}; }

// Passes the file's first `size` bytes through `sink` piece by piece, checking all of them for
// UTF-8; false when the file ends before `size`.
std::expected<bool, platform::FileError> stream_lines(const platform::RegularFile& file, std::uint64_t size,
                                                      LineSink& sink, std::span<char> buffer, const PieceReader& read) {
  LineSplitter splitter(sink);
  Utf8Check check;
  // Up to the size given: a log that the service keeps writing still ends.
  for (std::uint64_t offset = 0; offset < size;) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    auto got = read(file, offset, buffer.first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return false;
    std::string_view bytes(buffer.data(), *got);
    if (!check.feed(bytes)) {
      if (shrank_below(file, size)) return false;
      return std::unexpected(not_utf8());
    }
    if (std::size_t skip = sink.drop_superseded(bytes)) {
      splitter.skipped_to_line_end();
      bytes.remove_prefix(skip);
    }
    if (!sink.satisfied()) splitter.feed(bytes, true);
    offset += *got;
  }
  if (!check.finish()) return std::unexpected(not_utf8());
  splitter.finish();
  return true;
}

// Each pass starts from a fresh copy of `empty`, so that a file read again keeps nothing of the
// text it held before.
template <class Keeper>
std::expected<std::string, platform::FileError> read_kept(const std::filesystem::path& path, const Keeper& empty,
                                                          const PieceReader& read) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto buffer = std::make_unique_for_overwrite<char[]>(kLineReadChunk);
  auto pass = [&](std::uint64_t size) -> std::expected<std::optional<std::string>, platform::FileError> {
    Keeper keeper = empty;
    auto whole = stream_lines(*file, size, keeper, {buffer.get(), kLineReadChunk}, read);
    if (!whole) return std::unexpected(whole.error());
    if (!*whole) return std::nullopt;
    return std::move(keeper).take();
  };
  return read_with_one_reread<std::string>(*file, pass);
}

}  // namespace

std::vector<std::string_view> split_log_lines(std::string_view text) {
  return split_text(text, LineViews{}).lines;
}

std::string last_lines(std::string_view text, std::size_t n, std::size_t limit) {
  return split_text(text, LastLines(n, limit)).take();
}

std::string first_lines(std::string_view text, std::size_t n, std::size_t limit) {
  return split_text(text, FirstLines(n, limit)).take();
}

std::expected<std::string, platform::FileError> read_last_lines(const std::filesystem::path& file, std::size_t n,
                                                                const PieceReader& read) {
  return read_kept(file, LastLines(n, kKeptTextLimit), read);
}

std::expected<std::string, platform::FileError> read_first_lines(const std::filesystem::path& file, std::size_t n,
                                                                 const PieceReader& read) {
  return read_kept(file, FirstLines(n, kKeptTextLimit), read);
}

bool shrank_below(const platform::RegularFile& file, std::uint64_t size) {
  auto now = platform::size_now(file);
  return now && *now < size;
}

}  // namespace tessivane::diagnostics

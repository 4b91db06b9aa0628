#include "telegram/reply.h"

#include "core/json_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <memory>

namespace tessivane::telegram {
namespace {

// A reply is read straight into its records while the parser walks it, so that no value is kept
// that the records do not hold: a skipped value costs nothing but its nesting, and the first
// value of the wrong type ends the parse.

// One scalar as the parser reports it. `integer` is set for an integer within the signed 64-bit
// range; `text` points at a string's decoded bytes.
struct Scalar {
  enum class Kind { null, boolean, integer, other_number, string };
  Kind kind = Kind::null;
  bool flag = false;
  std::optional<std::int64_t> integer;
  std::string* text = nullptr;

  static Scalar of(Kind kind) {
    Scalar s;
    s.kind = kind;
    return s;
  }
};

// Reads one JSON value into a target. The parser calls `scalar` for a scalar value, or
// `start_object`/`start_array`, then `member` or `element` for each value inside, then `end`.
// A false or null answer makes the reply unreadable.
class ValueReader {
 public:
  virtual ~ValueReader() = default;
  virtual bool scalar(const Scalar&) { return false; }
  virtual bool start_object() { return false; }
  virtual ValueReader* member(std::string_view /*key*/) { return nullptr; }
  virtual bool start_array() { return false; }
  virtual ValueReader* element() { return nullptr; }
  virtual bool end() { return true; }
};

using ReaderPtr = std::unique_ptr<ValueReader>;

// Any well-formed value, not kept: unknown keys and results that nobody looks at.
class SkipReader final : public ValueReader {
 public:
  bool scalar(const Scalar&) override { return true; }
  bool start_object() override { return true; }
  ValueReader* member(std::string_view) override { return this; }
  bool start_array() override { return true; }
  ValueReader* element() override { return this; }
};

class BoolReader final : public ValueReader {
 public:
  explicit BoolReader(bool& out) : out_(out) {}
  bool scalar(const Scalar& v) override {
    if (v.kind != Scalar::Kind::boolean) return false;
    out_ = v.flag;
    return true;
  }

 private:
  bool& out_;
};

class IntegerReader final : public ValueReader {
 public:
  explicit IntegerReader(std::int64_t& out) : out_(out) {}
  bool scalar(const Scalar& v) override {
    if (v.kind != Scalar::Kind::integer || !v.integer) return false;
    out_ = *v.integer;
    return true;
  }

 private:
  std::int64_t& out_;
};

class StringReader final : public ValueReader {
 public:
  explicit StringReader(std::string& out) : out_(out) {}
  bool scalar(const Scalar& v) override {
    if (v.kind != Scalar::Kind::string) return false;
    out_ = std::move(*v.text);
    return true;
  }

 private:
  std::string& out_;
};

ReaderPtr make_reader(bool& out) { return std::make_unique<BoolReader>(out); }
ReaderPtr make_reader(std::int64_t& out) { return std::make_unique<IntegerReader>(out); }
ReaderPtr make_reader(std::string& out) { return std::make_unique<StringReader>(out); }
ReaderPtr make_reader(AnyJson&) { return std::make_unique<SkipReader>(); }
ReaderPtr make_reader(TgMessageFrom& out);
ReaderPtr make_reader(TgMessage& out);
ReaderPtr make_reader(TgUpdate& out);
ReaderPtr make_reader(TgBotUser& out);
ReaderPtr make_reader(BotUser& out);
template <class T>
ReaderPtr make_reader(std::optional<T>& out);
template <class T>
ReaderPtr make_reader(std::vector<T>& out);

// Null leaves the field absent; any other value is read as T.
template <class T>
class OptionalReader final : public ValueReader {
 public:
  explicit OptionalReader(std::optional<T>& out) : out_(out) {}
  bool scalar(const Scalar& v) override {
    if (v.kind == Scalar::Kind::null) {
      out_.reset();
      return true;
    }
    return value().scalar(v);
  }
  bool start_object() override { return value().start_object(); }
  ValueReader* member(std::string_view key) override { return inner_->member(key); }
  bool start_array() override { return value().start_array(); }
  ValueReader* element() override { return inner_->element(); }
  bool end() override { return inner_->end(); }

 private:
  ValueReader& value() {
    inner_ = make_reader(out_.emplace());
    return *inner_;
  }
  std::optional<T>& out_;
  ReaderPtr inner_;
};

template <class T>
ReaderPtr make_reader(std::optional<T>& out) {
  return std::make_unique<OptionalReader<T>>(out);
}

// Elements in the order received. Only the newest element is being read, so growing the list
// never moves a record that a reader still points at.
template <class T>
class ListReader final : public ValueReader {
 public:
  explicit ListReader(std::vector<T>& out) : out_(out) {}
  bool start_array() override {
    out_.clear();
    return true;
  }
  ValueReader* element() override {
    current_.reset();
    current_ = make_reader(out_.emplace_back());
    return current_.get();
  }

 private:
  std::vector<T>& out_;
  ReaderPtr current_;
};

template <class T>
ReaderPtr make_reader(std::vector<T>& out) {
  return std::make_unique<ListReader<T>>(out);
}

// One field of a record: its key, whether it must be present, and the reader of its value.
struct Field {
  std::string_view key;
  bool required;
  ReaderPtr (*make)(void* target);
  void* target;
};

template <class T>
Field field(std::string_view key, bool required, T& target) {
  return Field{key, required, [](void* t) { return make_reader(*static_cast<T*>(t)); }, &target};
}

// Members in any order; unknown keys are skipped, a repeated field or a missing required one
// makes the reply unreadable. Records have at most three fields.
class RecordReader final : public ValueReader {
 public:
  static constexpr std::size_t kMaxFields = 3;
  RecordReader(std::initializer_list<Field> fields) : count_(std::min(fields.size(), kMaxFields)) {
    std::copy_n(fields.begin(), count_, fields_.begin());
  }
  bool start_object() override { return true; }
  ValueReader* member(std::string_view key) override {
    for (std::size_t i = 0; i < count_; ++i) {
      if (fields_[i].key != key) continue;
      if (seen_[i]) return nullptr;
      seen_[i] = true;
      current_ = fields_[i].make(fields_[i].target);
      return current_.get();
    }
    return &skip_;
  }
  bool end() override {
    for (std::size_t i = 0; i < count_; ++i)
      if (fields_[i].required && !seen_[i]) return false;
    return true;
  }

 private:
  std::array<Field, kMaxFields> fields_;
  std::size_t count_;
  std::array<bool, kMaxFields> seen_{};
  ReaderPtr current_;
  SkipReader skip_;
};

ReaderPtr record(std::initializer_list<Field> fields) { return std::make_unique<RecordReader>(fields); }

ReaderPtr make_reader(TgMessageFrom& out) { return record({field("id", true, out.id)}); }
ReaderPtr make_reader(TgMessage& out) {
  return record({field("text", false, out.text), field("from", false, out.from)});
}
ReaderPtr make_reader(TgUpdate& out) {
  return record({field("update_id", true, out.update_id), field("message", false, out.message)});
}
ReaderPtr make_reader(TgBotUser& out) { return record({field("username", false, out.username)}); }
ReaderPtr make_reader(BotUser& out) {
  return record({field("first_name", true, out.first_name), field("username", false, out.username)});
}

// deleteWebhook's result: a boolean is kept; any other value counts as no result, since a reply
// whose `ok` is true is a success whatever its result holds.
class WebhookResultReader final : public ValueReader {
 public:
  explicit WebhookResultReader(std::optional<bool>& out) : out_(out) {}
  bool scalar(const Scalar& v) override {
    if (v.kind == Scalar::Kind::boolean) out_ = v.flag;
    else out_.reset();
    return true;
  }
  bool start_object() override { return true; }
  ValueReader* member(std::string_view) override { return &skip_; }
  bool start_array() override { return true; }
  ValueReader* element() override { return &skip_; }

 private:
  std::optional<bool>& out_;
  SkipReader skip_;
};

// Hands the parser's events to the reader of each value.
class Walker final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Walker(ValueReader& root) : root_(&root) {}

  bool null() override { return scalar(Scalar::of(Scalar::Kind::null)); }
  bool boolean(bool v) override {
    Scalar s = Scalar::of(Scalar::Kind::boolean);
    s.flag = v;
    return scalar(s);
  }
  bool number_integer(number_integer_t v) override {
    Scalar s = Scalar::of(Scalar::Kind::integer);
    s.integer = v;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s = Scalar::of(Scalar::Kind::integer);
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      s.integer = static_cast<std::int64_t>(v);
    return scalar(s);
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Scalar::of(Scalar::Kind::other_number));
  }
  bool string(string_t& v) override {
    Scalar s = Scalar::of(Scalar::Kind::string);
    s.text = &v;
    return scalar(s);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    pending_ = open_.back().reader->member(k);
    return pending_ != nullptr;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    ValueReader* reader;
    bool object;
  };
  // The reader of the value that the parser reports next.
  ValueReader* next_reader() {
    if (open_.empty()) return std::exchange(root_, nullptr);
    if (open_.back().object) return std::exchange(pending_, nullptr);
    return open_.back().reader->element();
  }
  bool scalar(const Scalar& v) {
    ValueReader* reader = next_reader();
    return reader && reader->scalar(v);
  }
  bool open(bool object) {
    ValueReader* reader = next_reader();
    if (!reader || !(object ? reader->start_object() : reader->start_array())) return false;
    open_.push_back(Open{reader, object});
    return true;
  }
  bool close() {
    ValueReader* reader = open_.back().reader;
    open_.pop_back();
    return reader->end();
  }

  ValueReader* root_;
  ValueReader* pending_ = nullptr;
  std::vector<Open> open_;
};

// `read_result`, when given, replaces the reader of the result type.
template <class T>
std::optional<TgResponse<T>> read_envelope(std::string_view body, ReaderPtr (*read_result)(void*) = nullptr) {
  TgResponse<T> reply;
  Field result = field("result", false, reply.result);
  if (read_result) result.make = read_result;
  RecordReader envelope({field("ok", true, reply.ok), result, field("description", false, reply.description)});
  Walker walker(envelope);
  if (!json::sax_parse_reply(body, walker)) return std::nullopt;
  return reply;
}

}  // namespace

std::optional<TgResponse<bool>> read_delete_webhook_reply(std::string_view body) {
  return read_envelope<bool>(body, [](void* target) -> ReaderPtr {
    return std::make_unique<WebhookResultReader>(*static_cast<std::optional<bool>*>(target));
  });
}
std::optional<TgResponse<TgBotUser>> read_get_me_reply(std::string_view body) {
  return read_envelope<TgBotUser>(body);
}
std::optional<TgResponse<std::vector<TgUpdate>>> read_get_updates_reply(std::string_view body) {
  return read_envelope<std::vector<TgUpdate>>(body);
}
std::optional<TgResponse<AnyJson>> read_send_message_reply(std::string_view body) {
  return read_envelope<AnyJson>(body);
}
std::optional<TelegramResponse<BotUser>> read_bot_user_reply(std::string_view body) {
  return read_envelope<BotUser>(body);
}

}  // namespace tessivane::telegram

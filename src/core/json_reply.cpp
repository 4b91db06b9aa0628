/*
 * Reads a reply body under the panel's rule by stacking two SAX handlers. sax_parse_reply itself
 * turns away a leading byte-order mark and any NUL byte. It then wraps the caller's handler in
 * DepthBound, which forwards every event but refuses an object or array opened past
 * kMaxReplyDepth. parse_reply supplies ValueBuilder as the inner handler, which rebuilds the tree
 * from the events through a stack of pointers to the open containers. Any refusal or parse error
 * makes the library's parse return false, which the callers turn into false or nullopt.
 */
#include "core/json_reply.h"

#include <string>
#include <utility>
#include <vector>

namespace tessivane::json {
namespace {

using Json = nlohmann::json;
using Sax = nlohmann::json_sax<Json>;

// The three UTF-8 bytes of U+FEFF; they are tested here because the library would skip them
// without a word.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Passes every event on to `inner`, refusing the value that opens one level too many.
class DepthBound final : public Sax {
 public:
  explicit DepthBound(Sax& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool v) override { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) override { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return inner_.number_float(v, s); }
  bool string(string_t& v) override { return inner_.string(v); }
  bool binary(binary_t& v) override { return inner_.binary(v); }
  bool start_object(std::size_t n) override { return open() && inner_.start_object(n); }
  bool key(string_t& k) override { return inner_.key(k); }
  bool end_object() override { return close() && inner_.end_object(); }
  bool start_array(std::size_t n) override { return open() && inner_.start_array(n); }
  bool end_array() override { return close() && inner_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    return inner_.parse_error(at, token, e);
  }

 private:
  // The depth counts the open containers, the new one included. With 128 nested arrays the
  // innermost reaches 128 and is accepted; a 129th opening makes 129 and the parse stops with
  // false.
  bool open() { return ++depth_ <= kMaxReplyDepth; }
  // Always succeeds, because a close event only follows an open that succeeded: the parse stops at
  // the first refusal.
  bool close() {
    --depth_;
    return true;
  }

  Sax& inner_;
  std::size_t depth_ = 0;
};

// Builds the value that the events describe.
class ValueBuilder final : public Sax {
 public:
  Json root;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  // Only the parsed double is kept; the text form that the library passes with it is dropped.
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  // JSON text never produces binary events, so this refusal never fires for the input format used
  // here.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  // The key waits here until its member's value arrives, and place() uses it under an object.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse return false, so parse_reply never hands back a partly built
  // root.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where the next value goes. Only the innermost open container grows, so the pointers to the
  // outer ones stay valid.
  Json& place(Json value) {
    if (open_.empty()) return root = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    // operator[] overwrites an existing member, so {"a":1,"a":2} ends with a = 2.
    return parent[key_] = std::move(value);
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // The container is first placed in its parent, then its address there is pushed, so the values
    // that follow go inside it.
    open_.push_back(&place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  std::string key_;
};

}  // namespace

bool sax_parse_reply(std::string_view body, Sax& sax) {
  if (body.starts_with(kByteOrderMark)) return false;
  if (body.find('\0') != std::string_view::npos) return false;
  // The wrapper lives only for this call; the caller's handler receives just the events that pass
  // the depth bound.
  DepthBound bounded(sax);
  // Strict: anything but white space after the value fails the parse.
  return Json::sax_parse(body, &bounded, Json::input_format_t::json, true);
}

std::optional<Json> parse_reply(std::string_view body) {
  ValueBuilder builder;
  // On failure the partial root is dropped together with the builder.
  if (!sax_parse_reply(body, builder)) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace tessivane::json

#include "telegram/reply.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <limits>

namespace tessivane::telegram {
namespace {

// A parsed JSON value that keeps every member of an object, duplicates included, so that a
// repeated field can be refused (a plain JSON object would silently keep only one of them).
struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;
  std::vector<std::string> keys;  // object member names, parallel to `items`
  std::vector<Node> items;        // array elements or object member values
};

// Deeper replies are refused rather than read; the Bot API never nests this far.
constexpr std::size_t kMaxDepth = 128;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;

  bool null() override { return add(make(Node::Kind::null)); }
  bool boolean(bool v) override {
    Node n = make(Node::Kind::boolean);
    n.flag = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n = make(Node::Kind::integer);
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n = make(Node::Kind::unsigned_integer);
    n.unsigned_integer = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t, const string_t&) override { return add(make(Node::Kind::floating)); }
  bool string(string_t& v) override {
    Node n = make(Node::Kind::string);
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  bool key(string_t& k) override {
    open_.back()->keys.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static Node make(Node::Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  // Only the innermost open container grows, so pointers to the open ones stay valid.
  Node* place(Node node) {
    if (open_.empty()) {
      root = std::move(node);
      return &root;
    }
    open_.back()->items.push_back(std::move(node));
    return &open_.back()->items.back();
  }
  bool add(Node node) {
    place(std::move(node));
    return true;
  }
  bool open(Node::Kind kind) {
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(place(make(kind)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  std::vector<Node*> open_;
};

std::optional<Node> parse_tree(std::string_view body) {
  TreeBuilder builder;
  // Strict: anything but whitespace after the value fails the parse.
  bool parsed = nlohmann::json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true);
  if (!parsed) return std::nullopt;
  return std::move(builder.root);
}

// Field readers: false means the reply is unreadable.
bool read_value(const Node& n, bool& out) {
  if (n.kind != Node::Kind::boolean) return false;
  out = n.flag;
  return true;
}

bool read_value(const Node& n, std::int64_t& out) {
  if (n.kind == Node::Kind::integer) {
    out = n.integer;
    return true;
  }
  if (n.kind == Node::Kind::unsigned_integer &&
      n.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(n.unsigned_integer);
    return true;
  }
  return false;
}

bool read_value(const Node& n, std::string& out) {
  if (n.kind != Node::Kind::string) return false;
  out = n.text;
  return true;
}

bool read_value(const Node&, AnyJson&) { return true; }

template <class T>
bool read_value(const Node& n, std::optional<T>& out) {
  if (n.kind == Node::Kind::null) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_value(n, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool read_value(const Node& n, std::vector<T>& out) {
  if (n.kind != Node::Kind::array) return false;
  out.clear();
  out.reserve(n.items.size());
  for (const Node& item : n.items) {
    T value{};
    if (!read_value(item, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// One record field: its key, whether it must be present, and how to read its value.
struct FieldSlot {
  std::string_view key;
  bool required;
  std::function<bool(const Node&)> read;
};

// Reads the members of an object into the slots; refuses repeats and missing required fields.
bool read_record(const Node& n, std::initializer_list<FieldSlot> slots) {
  if (n.kind != Node::Kind::object) return false;
  std::vector<bool> seen(slots.size(), false);
  for (std::size_t m = 0; m < n.keys.size(); ++m) {
    std::size_t index = 0;
    for (const FieldSlot& slot : slots) {
      if (slot.key == n.keys[m]) {
        if (seen[index] || !slot.read(n.items[m])) return false;
        seen[index] = true;
        break;
      }
      ++index;
    }
  }
  std::size_t index = 0;
  for (const FieldSlot& slot : slots) {
    if (slot.required && !seen[index]) return false;
    ++index;
  }
  return true;
}

template <class T>
auto reader(T& target) {
  return [&target](const Node& n) { return read_value(n, target); };
}

bool read_value(const Node& n, TgMessageFrom& out) {
  return read_record(n, {{"id", true, reader(out.id)}});
}

bool read_value(const Node& n, TgMessage& out) {
  return read_record(n, {{"text", false, reader(out.text)}, {"from", false, reader(out.from)}});
}

bool read_value(const Node& n, TgUpdate& out) {
  return read_record(n, {{"update_id", true, reader(out.update_id)},
                         {"message", false, reader(out.message)}});
}

bool read_value(const Node& n, TgBotUser& out) {
  return read_record(n, {{"username", false, reader(out.username)}});
}

bool read_value(const Node& n, BotUser& out) {
  return read_record(n, {{"first_name", true, reader(out.first_name)},
                         {"username", false, reader(out.username)}});
}

template <class T>
std::optional<TgResponse<T>> read_envelope(std::string_view body) {
  auto tree = parse_tree(body);
  if (!tree) return std::nullopt;
  TgResponse<T> reply;
  bool readable = read_record(*tree, {{"ok", true, reader(reply.ok)},
                                      {"result", false, reader(reply.result)},
                                      {"description", false, reader(reply.description)}});
  if (!readable) return std::nullopt;
  return reply;
}

}  // namespace

std::optional<TgResponse<bool>> read_delete_webhook_reply(std::string_view body) {
  return read_envelope<bool>(body);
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

/*
 * Reads a command's named arguments from its JSON object and turns a missing key or wrong type
 * into the shell's argument error text. Each arg_ function first looks the key up through member,
 * which fails the same way whether the arguments are not an object or lack the key. It then checks
 * the value's JSON type and returns either the value or an error from invalid wrapped around
 * unexpected_value's description.
 */
#include "app/args.h"

namespace tessivane::app {

namespace {

// Example: invalid("cmd", "k", "why") gives "invalid args `k` for command `cmd`: why".
std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// How the reader names a value it did not expect, e.g. `string "20"`, `floating point 2.5`.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() of a string keeps its JSON quotes and escapes, which is why this case has no
    // backticks.
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    // Objects and any other remaining JSON types are all described as "map".
    default: return "map";
  }
}

std::string unexpected_value(const Json& value, std::string_view expected) {
  // A negative integer counts as a wrong value, not a wrong type. So -3 against "u64" gives
  // "invalid value: integer `-3`, expected u64", while 2.5 gives "invalid type: floating point
  // `2.5`, expected u64".
  bool negative_int = value.is_number_integer() && !value.is_number_unsigned() &&
                      value.get<std::int64_t>() < 0;
  std::string kind = negative_int ? "invalid value: " : "invalid type: ";
  return kind + describe_value(value) + ", expected " + std::string(expected);
}

// The argument object's member `key`, or the missing-key error.
Decoded<const Json*> member(const Json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return std::unexpected(invalid(command, key,
                                 "command " + std::string(command) + " missing required key " +
                                     std::string(key)));
}

}  // namespace

Decoded<std::uint64_t> arg_u64(const Json& args, std::string_view command, std::string_view key) {
  auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  // A float with no fraction is still refused: the reader keeps integers and floats apart.
  const Json& v = **value;
  // Unsigned JSON numbers pass directly, and signed ones pass only when they are at least zero. So
  // 7 passes and -1 is refused.
  bool non_negative = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (!non_negative) return std::unexpected(invalid(command, key, unexpected_value(v, "u64")));
  return v.get<std::uint64_t>();
}

Decoded<bool> arg_bool(const Json& args, std::string_view command, std::string_view key) {
  auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean())
    return std::unexpected(invalid(command, key, unexpected_value(**value, "a boolean")));
  return (*value)->get<bool>();
}

Decoded<std::string> arg_string(const Json& args, std::string_view command, std::string_view key) {
  auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string())
    return std::unexpected(invalid(command, key, unexpected_value(**value, "a string")));
  return (*value)->get<std::string>();
}

Decoded<std::map<std::string, std::string>> arg_string_map(const Json& args,
                                                           std::string_view command,
                                                           std::string_view key) {
  auto value = member(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object())
    return std::unexpected(invalid(command, key, unexpected_value(**value, "a map")));
  std::map<std::string, std::string> out;
  // The result is a std::map, so entries come out in key order, not in the object's order. The
  // first non-string value fails the whole map, and the error names the outer key.
  for (const auto& [k, v] : (*value)->items()) {
    if (!v.is_string())
      return std::unexpected(invalid(command, key, unexpected_value(v, "a string")));
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace tessivane::app

#pragma once
// Decoding of a command's named arguments from its JSON object, with the shell's argument
// error texts: "invalid args `KEY` for command `CMD`: " and the reader's description.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace tessivane::app {

using Json = nlohmann::ordered_json;

template <class T>
using Decoded = std::expected<T, std::string>;

Decoded<std::uint64_t> arg_u64(const Json& args, std::string_view command, std::string_view key);
Decoded<bool> arg_bool(const Json& args, std::string_view command, std::string_view key);
Decoded<std::string> arg_string(const Json& args, std::string_view command, std::string_view key);
// A JSON object whose values are all strings.
Decoded<std::map<std::string, std::string>> arg_string_map(const Json& args,
                                                           std::string_view command,
                                                           std::string_view key);

}  // namespace tessivane::app

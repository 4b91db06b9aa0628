#pragma once
// JSON helpers for the records the panel answers with fixed key order.

#include <nlohmann/json.hpp>

#include <optional>

namespace tessivane::json {

// An absent value is written as null.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace tessivane::json

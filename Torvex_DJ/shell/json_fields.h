#pragma once

// Lenient readers of the core's JSON answers: a missing key or a value of
// another kind gives the caller's fallback, never an exception.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/numbers.h"

namespace torvex::models::json_fields {

// The text under key, or absent.
inline std::optional<std::string> text(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline bool flag(const nlohmann::json& o, const char* key, bool fallback) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Any JSON number truncated toward zero, clamped in double first (a cast of
// 1e300 is undefined); 0 for anything else.
inline std::int64_t integer(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    return foundation::saturating_cast<std::int64_t>(static_cast<double>(it->get<std::uint64_t>()));
  }
  return foundation::saturating_cast<std::int64_t>(std::trunc(it->get<double>()));
}

}  // namespace torvex::models::json_fields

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

// The answer as a JSON object; absent when it does not parse or is no object.
inline std::optional<nlohmann::json> object(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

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
// 1e300 is undefined); absent for anything else. Unsigned first: nlohmann
// counts an unsigned number as an integer too, and reading one above 2^63
// as signed would wrap it negative.
inline std::optional<std::int64_t> optionalInteger(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) {
    return foundation::saturating_cast<std::int64_t>(static_cast<double>(it->get<std::uint64_t>()));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return foundation::saturating_cast<std::int64_t>(std::trunc(it->get<double>()));
}

// The same, 0 for anything else.
inline std::int64_t integer(const nlohmann::json& o, const char* key) { return optionalInteger(o, key).value_or(0); }

// A whole number in 0..max under key: an integer as it stands, a fraction
// truncated toward zero; absent for anything else and for a number out of
// that range (-1, 1e300).
inline std::optional<std::uint64_t> counted(const nlohmann::json& o, const char* key, std::uint64_t max) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const std::uint64_t v = it->get<std::uint64_t>();
    return v <= max ? std::optional(v) : std::nullopt;
  }
  if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) <= max ? std::optional(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  const double v = std::trunc(it->get<double>());
  // 2^64 as a double; every double below it converts exactly.
  if (!(v >= 0.0) || v >= 18446744073709551616.0) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(v);
  return whole <= max ? std::optional(whole) : std::nullopt;
}

}  // namespace torvex::models::json_fields

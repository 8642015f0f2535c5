#pragma once

// The shared reading rules of the tools' argument records: the walk over the
// keys, the messages for undeclared and missing keys, and the enumerations.
// Failures are thrown as foundation::JsonReadError inside the readers and
// turned into an error by read_with().

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "foundation/result.h"

namespace torvex::mcp_params::detail {

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_list(std::span<const std::string_view> names);

// The index of the wire string named by `value` (a string, or a map with
// that single key and a null value).
std::size_t read_enum_index(const nlohmann::json& value, std::span<const std::string_view> names);

template <class E, std::size_t N>
E read_enum(const nlohmann::json& value, const std::array<std::string_view, N>& names) {
  return static_cast<E>(read_enum_index(value, names));
}

// One declared key of a record: its reader is handed the key's value (null
// included: an optional key's reader takes null as none).
struct Field {
  std::string_view key;
  bool required = false;
  std::function<void(const nlohmann::json&)> read;
};

// Reads an object (keys in byte order) or an array (values in declaration
// order) into the fields. `record` names the record in type errors.
void read_record(const nlohmann::json& args, std::string_view record, std::span<const Field> fields);

// Readers of optional values: null or absent gives none.
void read_optional(const nlohmann::json& j, std::optional<double>& out);
void read_optional(const nlohmann::json& j, std::optional<bool>& out);

template <class F>
auto read_with(F&& body) -> foundation::Result<decltype(body())> {
  try {
    return body();
  } catch (const foundation::JsonReadError& e) {
    return foundation::Error(e.what());
  }
}

}  // namespace torvex::mcp_params::detail

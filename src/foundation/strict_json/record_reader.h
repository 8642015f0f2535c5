#pragma once

// Strict reading of described records (see foundation/json.h) from a parsed
// document (strict_json/content.h). A record may be an object or an array of
// its values in declared order:
// - object: keys are matched exactly; a key given twice fails ("duplicate
//   field `k`"), unknown keys are skipped with their values, a missing field
//   that is not optional fails ("missing field `k`"), null reads as absent;
// - array: exactly as many values as the record has fields; fewer fail with
//   "invalid length N, expected struct Name with M elements", more with
//   "trailing characters".
// Numbers are checked against the field's type: an integer field takes only
// an integer within its range, a floating-point field any number.
//
// A record names itself in messages by a static `json_record_name` member
// when it has one ("struct SmartPlaylistRules"), else as "struct". A record
// with a static `json_record_defaults` member set to true keeps the default
// value of every field its object leaves out, and of every field past the
// end of its array. An enumeration field is read by the
// `read_enum_content(const Content&, E&)` found beside the enumeration.
//
// Plain functions; any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/json.h"
#include "foundation/result.h"
#include "strict_json/content.h"

namespace torvex::strict_json {

// Thrown by the readers below; read_record_text turns it into an Error.
struct RecordReadError {
  std::string message;
};

namespace record_detail {

template <class R>
std::string record_name() {
  if constexpr (requires { R::json_record_name; }) {
    return "struct " + std::string(R::json_record_name);
  } else {
    return "struct";
  }
}

[[noreturn]] inline void invalid_type(const Content& found, std::string_view expected) {
  throw RecordReadError{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

[[noreturn]] inline void invalid_value(const Content& found, std::string_view expected) {
  throw RecordReadError{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

template <class R>
constexpr bool has_defaults() {
  if constexpr (requires { R::json_record_defaults; }) {
    return R::json_record_defaults;
  } else {
    return false;
  }
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace record_detail

// Reads an enumeration of unit variants: one of `names` as a string, or an
// object whose one key is one of them with the value null ("unknown variant
// `x`, expected one of `a`, `b`", "invalid type: ..., expected enum Name",
// "invalid type: ..., expected unit variant"); the index of the name.
inline std::size_t read_unit_variant(const Content& c, std::initializer_list<std::string_view> names,
                                     std::string_view enum_name) {
  const std::string* word = nullptr;
  if (c.kind == Content::Kind::String) {
    word = &c.str;
  } else if (c.kind == Content::Kind::Map && c.map.size() == 1) {
    word = &c.map.front().first;
  } else {
    record_detail::invalid_type(c, "enum " + std::string(enum_name));
  }
  std::size_t index = 0;
  for (const std::string_view name : names) {
    if (*word == name) break;
    ++index;
  }
  if (index == names.size()) {
    std::string expected;
    for (const std::string_view name : names) expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
    throw RecordReadError{"unknown variant `" + *word + "`, expected one of " + expected};
  }
  if (c.kind == Content::Kind::Map && c.map.front().second.kind != Content::Kind::Null) {
    record_detail::invalid_type(c.map.front().second, "unit variant");
  }
  return index;
}

template <class T>
void read_content(const Content& c, T& out);

template <class R>
void read_record_content(const Content& c, R& out) {
  using namespace record_detail;
  std::vector<std::string_view> keys = foundation::json_record_keys<R>();
  if (c.kind == Content::Kind::Map) {
    std::vector<bool> seen(keys.size(), false);
    for (const auto& [key, value] : c.map) {
      std::size_t index = keys.size();
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == key) index = k;
      }
      if (index == keys.size()) continue;
      if (seen[index]) throw RecordReadError{"duplicate field `" + key + "`"};
      seen[index] = true;
      std::size_t field_index = 0;
      R::describe(out, [&](std::string_view, auto& field) {
        if (field_index++ == index) read_content(value, field);
      });
    }
    std::size_t field_index = 0;
    R::describe(out, [&](std::string_view key, auto& field) {
      using Field = std::remove_reference_t<decltype(field)>;
      if (!seen[field_index++]) {
        if constexpr (foundation::detail::IsOptional<Field>::value) {
          if constexpr (!has_defaults<R>()) field.reset();
        } else if constexpr (has_defaults<R>()) {
          // keeps its default
        } else {
          throw RecordReadError{"missing field `" + std::string(key) + "`"};
        }
      }
    });
    return;
  }
  if (c.kind == Content::Kind::Seq) {
    std::size_t index = 0;
    R::describe(out, [&](std::string_view, auto& field) {
      if (index >= c.seq.size()) {
        if constexpr (has_defaults<R>()) return;
        throw RecordReadError{"invalid length " + std::to_string(c.seq.size()) + ", expected " + record_name<R>() +
                              " with " + std::to_string(keys.size()) + " elements"};
      }
      read_content(c.seq[index++], field);
    });
    if (c.seq.size() > keys.size()) throw RecordReadError{"trailing characters"};
    return;
  }
  invalid_type(c, record_name<R>());
}

template <class T>
void read_content(const Content& c, T& out) {
  using namespace record_detail;
  if constexpr (foundation::detail::IsOptional<T>::value) {
    if (c.kind == Content::Kind::Null) {
      out.reset();
    } else {
      typename T::value_type value{};
      read_content(c, value);
      out = std::move(value);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (c.kind != Content::Kind::Bool) invalid_type(c, "a boolean");
    out = c.boolean;
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto name = foundation::integer_type_name<T>();
    if (c.kind == Content::Kind::Unsigned) {
      if (c.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(c, name);
      out = static_cast<T>(c.u);
    } else if (c.kind == Content::Kind::Signed) {
      if constexpr (std::is_unsigned_v<T>) {
        invalid_value(c, name);
      } else {
        if (c.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) invalid_value(c, name);
        out = static_cast<T>(c.i);
      }
    } else {
      invalid_type(c, name);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!c.is_number()) invalid_type(c, "f64");
    out = c.as_double();
  } else if constexpr (std::is_same_v<T, float>) {
    if (!c.is_number()) invalid_type(c, "f32");
    out = static_cast<float>(c.as_double());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (c.kind != Content::Kind::String) invalid_type(c, "a string");
    out = c.str;
  } else if constexpr (std::is_enum_v<T>) {
    read_enum_content(c, out);
  } else if constexpr (IsVector<T>::value) {
    if (c.kind != Content::Kind::Seq) invalid_type(c, "a sequence");
    out.clear();
    out.reserve(c.seq.size());
    for (const Content& item : c.seq) {
      typename T::value_type value{};
      read_content(item, value);
      out.push_back(std::move(value));
    }
  } else {
    read_record_content(c, out);
  }
}

// Reads the whole text as one record. Every refusal ends with the position
// where reading stopped (" at line L column C").
template <class R>
foundation::Result<R> read_record_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) return foundation::Error(failure->message);
  auto& doc = std::get<Parsed>(parsed);
  try {
    R out{};
    read_record_content(doc.root, out);
    return out;
  } catch (const RecordReadError& e) {
    return foundation::Error(e.message + doc.end_position);
  }
}

}  // namespace torvex::strict_json

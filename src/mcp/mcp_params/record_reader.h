#pragma once

// The descriptor kit of the tools' argument records. A record declares one
// static table of its keys (key, kind, presence, schema bounds, description)
// and every face of the record comes from that table alone: the strict
// reader (deserialize), the JSON Schema (root_schema) and the writer
// (to_json). An enumeration declares its wire strings, with their
// descriptions where it has them, the same way.
//
//   struct DeckEqParams {
//     DeckId deck = DeckId::A;
//     EqBand band = EqBand::Low;
//     double value = 0.0;
//     static const kit::RecordInfo& record_info();
//   };
//   const kit::RecordInfo& DeckEqParams::record_info() {
//     static constexpr std::array fields{
//         kit::required_key<&DeckEqParams::deck>("deck", "Deck identifier."),
//         kit::required_key<&DeckEqParams::band>("band", "EQ band."),
//         kit::required_key<&DeckEqParams::value>("value", "Band gain.", {0.0, 1.0}),
//     };
//     static constexpr auto info = kit::record<DeckEqParams>("DeckEqParams", fields);
//     return info;
//   }
//
// Reading is strict and converts nothing: keys are compared byte for byte
// and visited in byte order (the order of nlohmann's objects), a key the
// record does not declare is refused, a required key that is missing is
// named, an optional key may be absent or null, a defaulted key may be
// absent but not null. A record without a confirm part may also be given as
// an array of its values in declaration order. A record that derives from
// ConfirmRequired carries the required boolean `confirm` beside its own keys
// and is read from an object only. Every failure is one message, the same
// for every caller. Pure functions: any thread.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "foundation/result.h"

namespace torvex::mcp_params {

// The confirmation flag of the manage-tier records, flattened into them: a
// record that derives from it has a required boolean key `confirm` at the
// level of its own keys. Reading takes true and false alike; insisting on
// true is the registry's rule.
struct ConfirmRequired {
  bool confirm = false;

  bool operator==(const ConfirmRequired&) const = default;
};

namespace kit {

inline constexpr std::string_view kConfirmKey = "confirm";
inline constexpr std::string_view kConfirmDescription = "Must be true to acknowledge a destructive manage operation.";
// The meta-schema of every published schema (JSON Schema draft 2020-12).
inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// ---- enumerations ---------------------------------------------------------

// One value: its exact wire string and, where the enumeration describes its
// values, the value's description.
struct EnumValue {
  std::string_view wire;
  std::string_view description = {};
};

// An enumeration: its definition name in "$defs", its own description (empty
// for none) and its values in index order.
struct EnumInfo {
  std::string_view name;
  std::string_view description;
  std::span<const EnumValue> values;
};

// Specialised for each enumeration with `static const EnumInfo& info();`.
template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  { EnumTraits<E>::info() } -> std::same_as<const EnumInfo&>;
};

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_list(std::span<const std::string_view> names);

// The index of the value named by `json` (its wire string, or a map with
// that single key and a null value); throws foundation::JsonReadError.
std::size_t read_enum_index(const nlohmann::json& value, const EnumInfo& info);

// {"type": "string", "enum": [...]} when the values carry no description,
// else {"oneOf": [{"type": "string", "const": v, "description": d}, ...]};
// the enumeration's own "description" beside either.
nlohmann::json enum_schema(const EnumInfo& info);

template <Enumeration E>
std::string_view enum_wire_name(E value) noexcept {
  const auto& values = EnumTraits<E>::info().values;
  const auto i = static_cast<std::size_t>(value);
  return i < values.size() ? values[i].wire : std::string_view();
}

// ---- value kinds ----------------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// A copy of any JSON value that does not recurse, so that a value nested
// far deeper than the readers allow is copied without exhausting the stack.
nlohmann::json copy_json(const nlohmann::json& value);

// "int64", "uint8", "uint32" ...
template <class T>
std::string integer_format() {
  return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
}

// Reads a value of the field's kind; throws foundation::JsonReadError with
// the reading's message.
template <class T>
void read_value(const nlohmann::json& j, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    typename T::value_type value{};
    read_value(j, value);
    out = std::move(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = copy_json(j);
  } else if constexpr (Enumeration<T>) {
    out = static_cast<T>(read_enum_index(j, EnumTraits<T>::info()));
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) foundation::throw_invalid_type(j, "a sequence");
    out.clear();
    out.reserve(j.size());
    for (const auto& item : j) {
      typename T::value_type value{};
      read_value(item, value);
      out.push_back(std::move(value));
    }
  } else {
    foundation::read_json_value(j, out);
  }
}

template <class T>
nlohmann::json write_value(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return v ? write_value(*v) : nlohmann::json(nullptr);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return copy_json(v);
  } else if constexpr (Enumeration<T>) {
    return nlohmann::json(std::string(enum_wire_name(v)));
  } else if constexpr (IsVector<T>::value) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(write_value(item));
    return out;
  } else {
    return foundation::make_json_value(v);
  }
}

// The schema of a kind, before the field adds nullability, bounds, its
// description and its default. Enumerations are filed in `definitions` and
// referred to by "#/$defs/" and their name.
template <class T>
nlohmann::json kind_schema(nlohmann::json& definitions);

// The optional form of a schema: a plain "type" gains "null"; a reference or
// a combination becomes {"anyOf": [schema, {"type": "null"}]}; a schema of
// any value stays as it is.
nlohmann::json nullable_schema(nlohmann::json schema);

template <class T>
nlohmann::json kind_schema(nlohmann::json& definitions) {
  if constexpr (IsOptional<T>::value) {
    return nullable_schema(kind_schema<typename T::value_type>(definitions));
  } else if constexpr (std::is_same_v<T, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {{"type", "number"}, {"format", sizeof(T) == 4 ? "float" : "double"}};
  } else if constexpr (std::is_integral_v<T>) {
    nlohmann::json s{{"type", "integer"}, {"format", integer_format<T>()}};
    if constexpr (std::is_unsigned_v<T>) {
      s["minimum"] = 0;
      if constexpr (sizeof(T) <= 2) s["maximum"] = std::numeric_limits<T>::max();
    }
    return s;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nlohmann::json::object();
  } else if constexpr (Enumeration<T>) {
    const EnumInfo& info = EnumTraits<T>::info();
    const std::string name(info.name);
    if (!definitions.contains(name)) definitions[name] = enum_schema(info);
    return {{"$ref", "#/$defs/" + name}};
  } else if constexpr (IsVector<T>::value) {
    return {{"type", "array"}, {"items", kind_schema<typename T::value_type>(definitions)}};
  } else {
    static_assert(!sizeof(T), "no schema for this kind");
  }
}

// ---- records --------------------------------------------------------------

// Required: present, never null (except a field of any JSON value, which
// holds the null). Optional: absent or null hold none. Defaulted: absent
// keeps the record's initial value, null is refused.
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// The schema's "minimum" and "maximum" of a field, replacing those its kind
// brings; advisory, reading does not check them.
struct Bounds {
  std::optional<double> minimum;
  std::optional<double> maximum;
};

struct FieldInfo {
  std::string_view key;
  Presence presence = Presence::Required;
  std::string_view description;
  Bounds bounds;
  bool integer_bounds = false;  // bounds written as integers
  void (*read)(void* record, const nlohmann::json& value) = nullptr;
  nlohmann::json (*write)(const void* record) = nullptr;
  nlohmann::json (*schema)(nlohmann::json& definitions) = nullptr;
  nlohmann::json (*initial)() = nullptr;  // the field in a default-made record
};

// Whether the schema carries "default" on defaulted keys.
enum class SchemaDefaults : std::uint8_t { Published, Omitted };

struct RecordInfo {
  std::string_view name;
  std::span<const FieldInfo> fields;
  SchemaDefaults defaults = SchemaDefaults::Published;
  // The confirm part of a record that has one; null otherwise.
  ConfirmRequired* (*confirm)(void* record) = nullptr;
  const ConfirmRequired* (*confirm_const)(const void* record) = nullptr;
};

template <class R>
concept Record = requires {
  { R::record_info() } -> std::same_as<const RecordInfo&>;
};

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member>
constexpr FieldInfo make_field(std::string_view key, Presence presence, std::string_view description, Bounds bounds) {
  using R = typename MemberPointer<decltype(Member)>::Record;
  using T = typename MemberPointer<decltype(Member)>::Type;
  FieldInfo f;
  f.key = key;
  f.presence = presence;
  f.description = description;
  f.bounds = bounds;
  f.integer_bounds = std::is_integral_v<typename Unwrapped<T>::type>;
  f.read = [](void* record, const nlohmann::json& value) { read_value(value, static_cast<R*>(record)->*Member); };
  f.write = [](const void* record) { return write_value(static_cast<const R*>(record)->*Member); };
  f.schema = [](nlohmann::json& definitions) { return kind_schema<T>(definitions); };
  f.initial = [] {
    const R made{};
    return write_value(made.*Member);
  };
  return f;
}

template <auto Member>
constexpr FieldInfo required_key(std::string_view key, std::string_view description = {}, Bounds bounds = {}) {
  using T = typename MemberPointer<decltype(Member)>::Type;
  static_assert(!IsOptional<T>::value, "a required key is not held as an optional");
  return make_field<Member>(key, Presence::Required, description, bounds);
}

template <auto Member>
constexpr FieldInfo optional_key(std::string_view key, std::string_view description = {}, Bounds bounds = {}) {
  using T = typename MemberPointer<decltype(Member)>::Type;
  static_assert(IsOptional<T>::value, "an optional key is held as an optional");
  return make_field<Member>(key, Presence::Optional, description, bounds);
}

// The default is the member's initial value in the record.
template <auto Member>
constexpr FieldInfo defaulted_key(std::string_view key, std::string_view description = {}, Bounds bounds = {}) {
  using T = typename MemberPointer<decltype(Member)>::Type;
  static_assert(!IsOptional<T>::value, "a defaulted key is held as its value");
  return make_field<Member>(key, Presence::Defaulted, description, bounds);
}

template <class R, std::size_t N>
constexpr RecordInfo record(std::string_view name, const std::array<FieldInfo, N>& fields,
                            SchemaDefaults defaults = SchemaDefaults::Published) {
  RecordInfo info;
  info.name = name;
  info.fields = std::span<const FieldInfo>(fields.data(), N);
  info.defaults = defaults;
  if constexpr (std::is_base_of_v<ConfirmRequired, R>) {
    info.confirm = [](void* record) -> ConfirmRequired* { return static_cast<R*>(record); };
    info.confirm_const = [](const void* record) -> const ConfirmRequired* { return static_cast<const R*>(record); };
  }
  return info;
}

// The type-erased faces; `record` points to a default-made record of the
// described type.
std::optional<std::string> read_record(const RecordInfo& info, void* record, const nlohmann::json& args);
nlohmann::json write_record(const RecordInfo& info, const void* record);
nlohmann::json record_schema(const RecordInfo& info);

}  // namespace kit

// Reads a record from a tool's arguments (already coerced); the error is the
// reading's one message.
template <kit::Record R>
foundation::Result<R> deserialize(const nlohmann::json& args) {
  R out{};
  if (auto error = kit::read_record(R::record_info(), &out, args)) return foundation::Error(std::move(*error));
  return out;
}

// The record as an object with its camelCase keys (sorted, as nlohmann's
// objects are); absent values as null.
template <kit::Record R>
nlohmann::json to_json(const R& record) {
  return kit::write_record(R::record_info(), &record);
}

// The record's root JSON Schema (draft 2020-12): "$schema", "title" (the
// record's name), "type": "object", "properties", "required" (declaration
// order, confirm last; left out when empty), "additionalProperties": false,
// and "$defs" with the enumerations it uses (left out when none).
template <kit::Record R>
nlohmann::json root_schema() {
  return kit::record_schema(R::record_info());
}

// An enumeration value read alone, by the rules of a record's key.
template <kit::Enumeration E>
foundation::Result<E> read_enum(const nlohmann::json& value) {
  try {
    return static_cast<E>(kit::read_enum_index(value, kit::EnumTraits<E>::info()));
  } catch (const foundation::JsonReadError& e) {
    return foundation::Error(e.what());
  }
}

template <kit::Enumeration E>
std::string_view wire_name(E value) noexcept {
  return kit::enum_wire_name(value);
}

// An enumeration value as its wire string.
template <kit::Enumeration E>
nlohmann::json to_json(E value) {
  return kit::write_value(value);
}

}  // namespace torvex::mcp_params

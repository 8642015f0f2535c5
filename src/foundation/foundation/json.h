#pragma once

// JSON for records and documents.
//
// A record is a plain struct with a static `describe(self, visitor)` that
// hands the visitor every field with its JSON key, in declared order:
//
//   template <class Self, class V> static void describe(Self& s, V&& v) {
//     v("id", s.id);
//     v("path", s.path);
//   }
//
// From that one description a record gets both of its JSON forms and a reader:
// - to_json_text: compact text, keys in declared order, 32-bit floats in their
//   own shortest form (a stored 123.456f is written 123.456);
// - to_json_value: a value tree (nlohmann::json, whose objects keep their keys
//   in byte order) for embedding in larger documents, 32-bit floats widened
//   to double (123.45600128173828);
// - append_json_value_text: the compact text of that value tree (what
//   dump_json writes for it, byte for byte) without building the tree, for
//   long lists of records;
// - from_json: reads either form back. Missing optional fields read as
//   absent, missing required fields fail, unknown keys are ignored.
// Absent optionals are written as null, never left out; non-finite floats are
// written as null; text that is not valid UTF-8 is written with U+FFFD.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/error.h"
#include "foundation/numbers.h"
#include "foundation/result.h"

namespace torvex::foundation {

// Compact text of a document, invalid UTF-8 replaced.
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);

// Appends text as a quoted, escaped JSON string, exactly as dump_json writes
// a string value (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view text);

// Thrown inside the readers; from_json turns it into an Error.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How serde-style messages name a JSON value: "integer `5`", "string \"x\"" ...
std::string describe_json_value(const nlohmann::json& value);
[[noreturn]] void throw_invalid_type(const nlohmann::json& value, std::string_view expected);

namespace detail {
struct NullFieldVisitor {
  template <class T>
  void operator()(std::string_view, T&) const {}
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
concept JsonRecord = requires(T& t, detail::NullFieldVisitor& v) {
  T::describe(t, v);
};

template <class T>
concept JsonInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// ---- declarations first, so that every overload sees every other one -----

void write_json_text(std::string& out, bool v);
template <JsonInteger T>
void write_json_text(std::string& out, T v);
void write_json_text(std::string& out, float v);
void write_json_text(std::string& out, double v);
void write_json_text(std::string& out, const std::string& v);
void write_json_text(std::string& out, const std::filesystem::path& v);  // text, invalid UTF-8 replaced
template <class T>
void write_json_text(std::string& out, const std::optional<T>& v);
template <class T>
void write_json_text(std::string& out, const std::vector<T>& v);
template <class T, std::size_t N>
void write_json_text(std::string& out, const std::array<T, N>& v);
template <JsonRecord R>
void write_json_text(std::string& out, const R& r);

void append_json_value_text(std::string& out, bool v);
template <JsonInteger T>
void append_json_value_text(std::string& out, T v);
void append_json_value_text(std::string& out, float v);
void append_json_value_text(std::string& out, double v);
void append_json_value_text(std::string& out, const std::string& v);
void append_json_value_text(std::string& out, const std::filesystem::path& v);
template <class T>
void append_json_value_text(std::string& out, const std::optional<T>& v);
template <class T>
void append_json_value_text(std::string& out, const std::vector<T>& v);
template <class T, std::size_t N>
void append_json_value_text(std::string& out, const std::array<T, N>& v);
template <JsonRecord R>
void append_json_value_text(std::string& out, const R& r);

nlohmann::json make_json_value(bool v);
template <JsonInteger T>
nlohmann::json make_json_value(T v);
nlohmann::json make_json_value(float v);
nlohmann::json make_json_value(double v);
nlohmann::json make_json_value(const std::string& v);
nlohmann::json make_json_value(const std::filesystem::path& v);
template <class T>
nlohmann::json make_json_value(const std::optional<T>& v);
template <class T>
nlohmann::json make_json_value(const std::vector<T>& v);
template <class T, std::size_t N>
nlohmann::json make_json_value(const std::array<T, N>& v);
template <JsonRecord R>
nlohmann::json make_json_value(const R& r);

void read_json_value(const nlohmann::json& j, bool& out);
template <JsonInteger T>
void read_json_value(const nlohmann::json& j, T& out);
void read_json_value(const nlohmann::json& j, float& out);
void read_json_value(const nlohmann::json& j, double& out);
void read_json_value(const nlohmann::json& j, std::string& out);
void read_json_value(const nlohmann::json& j, std::filesystem::path& out);
template <class T>
void read_json_value(const nlohmann::json& j, std::optional<T>& out);
template <class T>
void read_json_value(const nlohmann::json& j, std::vector<T>& out);
template <class T, std::size_t N>
void read_json_value(const nlohmann::json& j, std::array<T, N>& out);  // exactly N items
template <JsonRecord R>
void read_json_value(const nlohmann::json& j, R& out);

// ---- integers -------------------------------------------------------------

template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
}

[[noreturn]] void throw_integer_out_of_range(const nlohmann::json& value, std::string_view expected);

template <JsonInteger T>
void write_json_text(std::string& out, T v) {
  out += std::to_string(v);
}

template <JsonInteger T>
nlohmann::json make_json_value(T v) {
  return nlohmann::json(v);
}

template <JsonInteger T>
void append_json_value_text(std::string& out, T v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

template <JsonInteger T>
void read_json_value(const nlohmann::json& j, T& out) {
  constexpr auto name = integer_type_name<T>();
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw_integer_out_of_range(j, name);
    out = static_cast<T>(v);
  } else if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) throw_integer_out_of_range(j, name);
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) throw_integer_out_of_range(j, name);
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        throw_integer_out_of_range(j, name);
      }
    }
    out = static_cast<T>(v);
  } else {
    throw_invalid_type(j, name);
  }
}

// ---- optionals and lists --------------------------------------------------

namespace detail {
// "[a,b,c]", each item appended by write(item).
template <class List, class Write>
void append_json_list(std::string& out, const List& list, Write&& write) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    write(item);
  }
  out += ']';
}

template <class List>
void write_json_list(std::string& out, const List& list) {
  append_json_list(out, list, [&](const auto& item) { write_json_text(out, item); });
}

template <class List>
nlohmann::json make_json_list(const List& list) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& item : list) arr.push_back(make_json_value(item));
  return arr;
}
}  // namespace detail

template <class T>
void write_json_text(std::string& out, const std::optional<T>& v) {
  if (v) {
    write_json_text(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void write_json_text(std::string& out, const std::vector<T>& v) {
  detail::write_json_list(out, v);
}

template <class T, std::size_t N>
void write_json_text(std::string& out, const std::array<T, N>& v) {
  detail::write_json_list(out, v);
}

template <class T>
void append_json_value_text(std::string& out, const std::optional<T>& v) {
  if (v) {
    append_json_value_text(out, *v);
  } else {
    out += "null";
  }
}

namespace detail {
template <class List>
void append_json_value_list(std::string& out, const List& list) {
  append_json_list(out, list, [&](const auto& item) { append_json_value_text(out, item); });
}
}  // namespace detail

template <class T>
void append_json_value_text(std::string& out, const std::vector<T>& v) {
  detail::append_json_value_list(out, v);
}

template <class T, std::size_t N>
void append_json_value_text(std::string& out, const std::array<T, N>& v) {
  detail::append_json_value_list(out, v);
}

template <class T>
nlohmann::json make_json_value(const std::optional<T>& v) {
  return v ? make_json_value(*v) : nlohmann::json(nullptr);
}

template <class T>
nlohmann::json make_json_value(const std::vector<T>& v) {
  return detail::make_json_list(v);
}

template <class T, std::size_t N>
nlohmann::json make_json_value(const std::array<T, N>& v) {
  return detail::make_json_list(v);
}

template <class T>
void read_json_value(const nlohmann::json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_json_value(j, value);
  out = std::move(value);
}

template <class T>
void read_json_value(const nlohmann::json& j, std::vector<T>& out) {
  if (!j.is_array()) throw_invalid_type(j, "a sequence");
  out.clear();
  out.reserve(j.size());
  for (const auto& item : j) {
    T value{};
    read_json_value(item, value);
    out.push_back(std::move(value));
  }
}

template <class T, std::size_t N>
void read_json_value(const nlohmann::json& j, std::array<T, N>& out) {
  if (!j.is_array()) throw_invalid_type(j, "an array of length " + std::to_string(N));
  if (j.size() != N) {
    throw JsonReadError("invalid length " + std::to_string(j.size()) + ", expected an array of length " +
                        std::to_string(N));
  }
  for (std::size_t i = 0; i < N; ++i) read_json_value(j[i], out[i]);
}

// ---- records --------------------------------------------------------------

template <JsonRecord R>
void write_json_text(std::string& out, const R& r) {
  out += '{';
  bool first = true;
  R::describe(r, [&](std::string_view key, const auto& field) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    write_json_text(out, field);
  });
  out += '}';
}

template <JsonRecord R>
nlohmann::json make_json_value(const R& r) {
  nlohmann::json obj = nlohmann::json::object();
  R::describe(r, [&](std::string_view key, const auto& field) { obj[std::string(key)] = make_json_value(field); });
  return obj;
}

namespace detail {

// Where a record's fields go in its value-tree text: the quoted key of each
// field in declared order, and the declared positions in the byte order of
// the keys (the order of the tree's objects).
struct RecordTextLayout {
  std::vector<std::string> quoted_keys;  // "\"id\":"
  std::vector<std::size_t> key_order;
};

// Records with more fields than this are written through their tree.
inline constexpr std::size_t kMaxStraightFields = 64;

template <JsonRecord R>
const RecordTextLayout& record_text_layout() {
  static const RecordTextLayout layout = [] {
    RecordTextLayout l;
    std::vector<std::string> keys;
    R r{};
    R::describe(r, [&](std::string_view key, auto&) { keys.emplace_back(key); });
    for (const auto& key : keys) {
      std::string quoted;
      append_json_string(quoted, key);
      quoted += ':';
      l.quoted_keys.push_back(std::move(quoted));
    }
    l.key_order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) l.key_order[i] = i;
    std::stable_sort(l.key_order.begin(), l.key_order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return l;
  }();
  return layout;
}

// Moves the fields written at out[base..] in declared order (field i ending
// at ends[i]) into key order, inside braces.
void order_record_fields(std::string& out, std::size_t base, const std::size_t* ends,
                         const RecordTextLayout& layout);

}  // namespace detail

// The fields are written in declared order, then moved into key order: no
// tree, one copy of the record's text.
template <JsonRecord R>
void append_json_value_text(std::string& out, const R& r) {
  const auto& layout = detail::record_text_layout<R>();
  const std::size_t fields = layout.quoted_keys.size();
  if (fields > detail::kMaxStraightFields) {
    out += dump_json(make_json_value(r));
    return;
  }
  const std::size_t base = out.size();
  std::array<std::size_t, detail::kMaxStraightFields> ends{};
  std::size_t n = 0;
  R::describe(r, [&](std::string_view, const auto& field) {
    out += layout.quoted_keys[n];
    append_json_value_text(out, field);
    ends[n++] = out.size();
  });
  detail::order_record_fields(out, base, ends.data(), layout);
}

template <JsonRecord R>
void read_json_value(const nlohmann::json& j, R& out) {
  if (!j.is_object()) throw_invalid_type(j, "a map");
  R::describe(out, [&](std::string_view key, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    const auto it = j.find(key);
    if (it == j.end()) {
      if constexpr (detail::IsOptional<Field>::value) {
        field.reset();
      } else {
        throw JsonReadError("missing field `" + std::string(key) + "`");
      }
      return;
    }
    read_json_value(*it, field);
  });
}

// The JSON keys of a record, in declared order.
template <JsonRecord R>
std::vector<std::string_view> json_record_keys() {
  std::vector<std::string_view> keys;
  R r{};
  R::describe(r, [&](std::string_view key, auto&) { keys.push_back(key); });
  return keys;
}

// ---- entry points ---------------------------------------------------------

// Compact JSON text of a record, keys in declared order.
template <JsonRecord R>
std::string to_json_text(const R& r) {
  std::string out;
  write_json_text(out, r);
  return out;
}

// A record as a value tree (sorted keys, 32-bit floats widened).
template <JsonRecord R>
nlohmann::json to_json_value(const R& r) {
  return make_json_value(r);
}

// Reads a value (usually a record) from a value tree.
template <class T>
Result<T> from_json(const nlohmann::json& j) {
  try {
    T out{};
    read_json_value(j, out);
    return out;
  } catch (const JsonReadError& e) {
    return Error(e.what());
  }
}

// Parses JSON text, then reads the value from it.
template <class T>
Result<T> from_json_text(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("invalid JSON text");
  return from_json<T>(j);
}

}  // namespace torvex::foundation

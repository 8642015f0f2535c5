/*
 * Implements the non-template part of the JSON layer: the scalar overloads that the record
 * templates in the header call for each field, and the helpers they share. Text is produced in two
 * ways, write_json_text for the declared-order form and append_json_value_text for a copy of what
 * dump_json would write for the value tree. The second must match the tree writer byte for byte,
 * so it borrows that writer's number formatting and its handling of invalid UTF-8. Readers check
 * the JSON type first and throw JsonReadError, which from_json turns into an Error.
 */
#include "foundation/json.h"

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace torvex::foundation {

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of an ASCII byte that a JSON string cannot hold as it is, in the
// tree writer's spelling (\b \t \n \f \r, other controls as \u00xx).
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      const char code[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.append(code, sizeof code);
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // The tree writer's replacement of invalid sequences is its own: text
  // that needs it goes through the tree writer itself.
  if (validate_utf8(text)) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Start of the bytes not yet copied. Plain stretches are appended in one piece when an escape
  // interrupts them: for a"b, the quote at index 1 flushes a, run becomes 2, and the append after
  // the loop adds b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative where char is signed and get
    // escaped as controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_value_text(std::string& out, bool v) { out += v ? "true" : "false"; }
// The tree holds doubles only, so the float is widened before formatting; its own shorter digits
// would differ from dump_json's text.
void append_json_value_text(std::string& out, float v) { append_json_value_text(out, static_cast<double>(v)); }

void append_json_value_text(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The tree writer's own shortest form (Grisu2, "1.0", "1e+16"), so that
  // both texts agree to the byte.
  char buf[64];
  // Needs a finite value, which the check above ensures, and writes no terminating zero, so the
  // returned end marks the length.
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_json_value_text(std::string& out, const std::string& v) { append_json_string(out, v); }
void append_json_value_text(std::string& out, const std::filesystem::path& v) {
  // Uses the same conversion as make_json_value for paths, so both forms replace invalid bytes
  // alike.
  append_json_string(out, to_utf8_lossy(v.native()));
}

namespace detail {

// With base 0, fields "b":1 and "a":2 arrive as "b":1"a":2 with ends {5, 10} and key_order {1, 0}.
// Field 1 is bytes 5 to 10 and field 0 is bytes 0 to 5, giving {"a":2,"b":1}. A record without
// fields becomes {}.
void order_record_fields(std::string& out, std::size_t base, const std::size_t* ends,
                         const RecordTextLayout& layout) {
  // Reused by every record this thread writes; nested records are done
  // before their parent moves its fields.
  thread_local std::string fields;
  // The fields are copied out first because the result is written over the same part of out.
  fields.assign(out, base, std::string::npos);
  out.resize(base);
  out += '{';
  bool first = true;
  for (const std::size_t i : layout.key_order) {
    // ends holds offsets into the whole of out, while fields starts at base, so base is subtracted
    // from both bounds.
    const std::size_t from = (i == 0 ? base : ends[i - 1]) - base;
    const std::size_t to = ends[i] - base;
    if (!first) out += ',';
    first = false;
    out.append(fields, from, to - from);
  }
  out += '}';
}

}  // namespace detail

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so a parsed 5 lands here and -5 in the
    // case above; both are described as integers.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case nlohmann::json::value_t::string:
      // Dumping adds the quotes and escapes, so a message shows string "x" and stays on one line.
      return "string " + dump_json(value);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_invalid_type(const nlohmann::json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

// For a number of the right kind that does not fit: 300 read into a u8 gives "invalid value:
// integer `300`, expected u8".
void throw_integer_out_of_range(const nlohmann::json& value, std::string_view expected) {
  throw JsonReadError(fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

void write_json_text(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_json_text(std::string& out, float v) { out += format_f32(v); }
void write_json_text(std::string& out, double v) { out += format_f64(v); }
void write_json_text(std::string& out, const std::string& v) { append_json_string(out, v); }
void write_json_text(std::string& out, const std::filesystem::path& v) { append_json_string(out, v.native()); }

nlohmann::json make_json_value(bool v) { return nlohmann::json(v); }
nlohmann::json make_json_value(float v) { return make_json_value(static_cast<double>(v)); }
// Null is stored in the tree itself, so reading it back gives an absent optional, while a plain
// double field rejects it.
nlohmann::json make_json_value(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }
nlohmann::json make_json_value(const std::string& v) { return nlohmann::json(v); }
nlohmann::json make_json_value(const std::filesystem::path& v) { return nlohmann::json(to_utf8_lossy(v.native())); }

void read_json_value(const nlohmann::json& j, bool& out) {
  if (!j.is_boolean()) throw_invalid_type(j, "a boolean");
  out = j.get<bool>();
}

void read_json_value(const nlohmann::json& j, float& out) {
  // Integers are accepted too, so a field written as 1 reads as 1.0.
  if (!j.is_number()) throw_invalid_type(j, "f32");
  out = static_cast<float>(j.get<double>());
}

void read_json_value(const nlohmann::json& j, double& out) {
  if (!j.is_number()) throw_invalid_type(j, "f64");
  out = j.get<double>();
}

void read_json_value(const nlohmann::json& j, std::string& out) {
  if (!j.is_string()) throw_invalid_type(j, "a string");
  out = j.get<std::string>();
}

void read_json_value(const nlohmann::json& j, std::filesystem::path& out) {
  if (!j.is_string()) throw_invalid_type(j, "a string");
  out = j.get<std::string>();
}

}  // namespace torvex::foundation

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

void append_json_string(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case nlohmann::json::value_t::string:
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
nlohmann::json make_json_value(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }
nlohmann::json make_json_value(const std::string& v) { return nlohmann::json(v); }
nlohmann::json make_json_value(const std::filesystem::path& v) { return nlohmann::json(to_utf8_lossy(v.native())); }

void read_json_value(const nlohmann::json& j, bool& out) {
  if (!j.is_boolean()) throw_invalid_type(j, "a boolean");
  out = j.get<bool>();
}

void read_json_value(const nlohmann::json& j, float& out) {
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

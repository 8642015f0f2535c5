/*
 * Turns loosely typed JSON tool arguments into plain C++ values. Every arg_ reader finds its key
 * through one lookup helper and then decides which JSON types it accepts. Some fall back to a
 * default such as 0 or an empty string, which hides whether the argument was given; others return
 * an optional, so the caller can tell. None of them reports an error, so a tool that must refuse
 * bad input has to check for itself. The remaining functions cap integers, word a refusal and fit
 * arguments to a schema.
 */
#include "agent_loop/agent_loop.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "foundation/ascii.h"
#include "mcp_params/coerce.h"

namespace torvex::agent_loop {

namespace {

// Returns null for a missing key or a non-object, but a real pointer for a key whose value is JSON
// null. The pointer leads into args and is valid only while args lives unchanged.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string_view trim_ascii(std::string_view text) {
  // A fixed set of six characters, so the result does not depend on the locale.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal float written whole: an optional sign, digits with a fraction
// and an exponent, or inf, infinity and nan in any case.
std::optional<double> read_decimal(std::string_view text) {
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign is refused here; otherwise from_chars would take the minus in "--5" and the
  // result would be 5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12abc" is refused, and so is "1e999", which is out of
  // range for a double.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

// Booleans and numbers are turned into text, so 12 gives "12". Null, arrays and objects give an
// empty string, just like a missing key.
std::string arg_str(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return v->dump();
  return {};
}

bool arg_bool(const nlohmann::json& args, std::string_view key, bool d) {
  const auto* v = member(args, key);
  if (v == nullptr) return d;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) {
    const auto word = foundation::ascii_lower(trim_ascii(v->get_ref<const std::string&>()));
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    // Other words fall through to the default. The string "2" therefore gives d, while the number
    // 2 gives true.
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
  }
  return d;
}

double arg_f64(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_string()) return read_decimal(trim_ascii(v->get_ref<const std::string&>())).value_or(0.0);
  return 0.0;
}

// Negative numbers, fractions and unreadable strings all give 0. Strings may have outer blanks and
// one leading plus: " +42 " gives 42.
std::uint64_t arg_u64(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  if (!v->is_string()) return 0;
  auto text = trim_ascii(v->get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches digits that overflow: "18446744073709551616" gives 0, not a wrapped value.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Stricter than arg_u64: the string "42" gives 0, while negative integers are returned as they
// are.
std::int64_t arg_id(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

// Unlike arg_u64, keeps a given 0 apart from a missing or negative value, and does not read
// strings.
std::optional<std::uint64_t> arg_uint(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<double> arg_num(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Returns a copy, so the result may outlive args.
nlohmann::json arg_value(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  return v == nullptr ? nlohmann::json(nullptr) : *v;
}

// Caps instead of wrapping: 300 becomes 255, where a cast would give 44.
std::uint8_t saturate_u8(std::uint64_t value) noexcept {
  return value > std::numeric_limits<std::uint8_t>::max() ? std::numeric_limits<std::uint8_t>::max()
                                                          : static_cast<std::uint8_t>(value);
}

std::uint32_t saturate_u32(std::uint64_t value) noexcept {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

// For the tool "announce" the text begins "invalid announce args: ".
ToolError invalid_args(std::string_view tool, std::string_view reading) {
  std::string text = "invalid ";
  text += tool;
  text += " args: ";
  text += reading;
  return tool_error(std::move(text));
}

// The definitions are taken from the same schema the arguments are fitted to. The caller's args
// stay unchanged.
nlohmann::json coerce_to_schema(const nlohmann::json& args, const nlohmann::json& schema) {
  return mcp_params::coerce_value(args, schema, mcp_params::schema_definitions(schema));
}

}  // namespace torvex::agent_loop

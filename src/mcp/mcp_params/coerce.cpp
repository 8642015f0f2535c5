/*
 * Walks a JSON value and its schema side by side and rebuilds the value with strings converted
 * where the schema asks for a boolean, integer or number. coerce_args_to_schema finds the
 * definitions at the root and passes them to coerce_value, which starts the recursive coerce. At
 * each level references are resolved first, then alternatives are tried, and only then does the
 * value's own type decide the path. Strings end in coerce_string, which picks one converter; an
 * empty result from a converter means the original text is kept. Depth and the chain of applied
 * schemas travel as arguments.
 */
#include "mcp_params/coerce.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/numbers.h"
#include "foundation/unicode.h"
#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

using nlohmann::json;

namespace {

// Below this many levels a value is passed on as it stands; each step into
// an element, a member or an alternative's schema is one level.
constexpr int kMaxDepth = 128;
// Bounds references that lead round in a circle, such as A to B to A, which would otherwise be
// followed without end.
constexpr int kMaxReferenceHops = 32;

// Stands in where no schema is known for an element or member. Being null rather than an object,
// it makes member() find nothing, so everything beneath it is walked and copied without
// conversion.
const json& empty_schema() {
  static const json empty(nullptr);
  return empty;
}

// Accepts a schema of any JSON type, since a schema may also be a plain true or false; those
// simply have no members. The pointer leads into the schema and is good only as long as that is.
const json* member(const json& schema, const char* key) {
  if (!schema.is_object()) return nullptr;
  const auto it = schema.find(key);
  return it == schema.end() ? nullptr : &*it;
}

// Whether the schema's "type" is the word or a list holding it.
bool has_type(const json& schema, std::string_view word) {
  const json* type = member(schema, "type");
  if (type == nullptr) return false;
  if (type->is_string()) return type->get_ref<const std::string&>() == word;
  if (type->is_array()) {
    for (const json& t : *type) {
      if (t.is_string() && t.get_ref<const std::string&>() == word) return true;
    }
  }
  return false;
}

// Keeps signs out of the integer parse, so that after a stripped "+" a text like "+-5" does not
// pass as an integer. Empty text is no number.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parse must use up the whole text and fit the type: "12x" stops early and 300 digits
// overflow, and both give nothing.
template <class Int>
std::optional<Int> whole_integer(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether a decimal text too far out of range to parse stands for a value
// below 1 in magnitude (an underflow to zero) rather than above it.
bool decimal_below_one(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::int64_t magnitude = 0;  // the power of ten of the first non-zero digit
  bool found = false;
  std::int64_t integer_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (found) {
      ++integer_digits;
    } else if (text[i] != '0') {
      found = true;
      integer_digits = 1;
    }
  }
  // Counting starts at the first non-zero digit, so "00120" has three digits and magnitude 2.
  if (found) magnitude = integer_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::int64_t position = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      ++position;
      if (!found && text[i] != '0') {
        found = true;
        // Applies only when the integer part was all zeros: in "0.004" the first non-zero digit is
        // at position 3, giving magnitude -3.
        magnitude = -position;
      }
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Further digits are still read but no longer added once the exponent reaches a thousand
      // million, which keeps the sum far from overflowing 64 bits.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  // "0.001e-400" gives -3 - 400 = -403, an underflow; "1e400" gives 400, an overflow.
  return magnitude < 0;
}

// A decimal floating-point text, whole (an optional sign, digits with an
// optional fraction and exponent, or the words for infinity and
// not-a-number); an overflow gives infinity and an underflow zero.
std::optional<double> parse_float(std::string_view text) {
  // std::from_chars takes a leading "-" but no "+", so the plus is removed here. A second sign is
  // refused, or "+-1" would be read as -1.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the range error, so that "1e400x" is refused for its tail rather than taken as
  // infinity.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  const bool negative = text.front() == '-';
  // An out-of-range result does not say which end was passed and leaves value unset, so the text
  // itself is examined.
  if (decimal_below_one(text)) return negative ? -0.0 : 0.0;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::optional<json> coerce_boolean(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return json(true);
  if (lower == "0" || lower == "no" || lower == "off" || lower == "false") return json(false);
  return std::nullopt;
}

// Tries exact integer parses before the float, because a double cannot hold every 64-bit integer:
// 9007199254740993 would lose its last digit.
std::optional<json> coerce_integer(std::string_view text) {
  // An unsigned decimal, then a signed one ...
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (all_digits(digits)) {
    if (auto v = whole_integer<std::uint64_t>(digits)) return json(*v);
  }
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) digits = text.substr(1);
  if (all_digits(digits)) {
    // The sign stays in the parsed text, so the lowest value, -9223372036854775808, is read
    // directly; its magnitude alone would not fit the signed type.
    if (auto v = whole_integer<std::int64_t>(negative ? text : digits)) return json(*v);
  }
  // ... then a finite float without a fraction, saturating at the bounds.
  const auto f = parse_float(text);
  // Lets "3.0" and "1e3" through as 3 and 1000, while "3.5" is refused and stays a string.
  if (!f || !std::isfinite(*f) || std::trunc(*f) != *f) return std::nullopt;
  constexpr double two_to_64 = 18446744073709551616.0;
  if (*f >= 0.0 && *f <= two_to_64) return json(foundation::saturating_cast<std::uint64_t>(*f));
  return json(foundation::saturating_cast<std::int64_t>(*f));
}

// The result is a floating-point JSON value even for "5". Infinity and not-a-number are refused
// because JSON has no form for them, so "1e400" stays a string while "1e-400" becomes 0.0.
std::optional<json> coerce_number(std::string_view text) {
  const auto f = parse_float(text);
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return json(*f);
}

json coerce_string(const json& value, const json& schema) {
  const std::string_view trimmed = foundation::trim_unicode_space(value.get_ref<const std::string&>());
  std::optional<json> converted;
  // The first type found in this order decides alone, with no second try: under ["boolean",
  // "integer"] the text "1" becomes true and "5" stays a string.
  if (has_type(schema, "boolean")) {
    converted = coerce_boolean(trimmed);
  } else if (has_type(schema, "integer")) {
    converted = coerce_integer(trimmed);
  } else if (has_type(schema, "number")) {
    converted = coerce_number(trimmed);
  }
  // A failed conversion returns the original with its blanks, not the trimmed text.
  return converted ? std::move(*converted) : value;
}

bool is_object_schema(const json& schema) { return has_type(schema, "object") || member(schema, "properties"); }

// The schemas already applied to the value at hand through its
// alternatives; a schema met again there is a loop, and ends it.
struct Applied {
  // Each link lives in the stack frame of a coerce call and points to its caller's link, so the
  // chain needs no allocation and ends with the calls.
  const json* schema;
  const Applied* outer;
};

bool applied(const Applied* chain, const json* schema) {
  for (; chain != nullptr; chain = chain->outer) {
    // Compares addresses, not contents. Resolving a reference leads to the same place in the
    // definitions each time, so a loop is recognised there.
    if (chain->schema == schema) return true;
  }
  return false;
}

json coerce(const json& value, const json& schema, const json* definitions, int depth, const Applied* chain) {
  if (depth >= kMaxDepth) return kit::copy_json(value);
  const json& working = resolve_schema(schema, definitions);
  // Checked after resolving, so that a loop running through "$ref" is seen too.
  if (applied(chain, &working)) return kit::copy_json(value);
  const Applied here{&working, chain};

  const json* alternatives = member(working, "anyOf");
  if (alternatives == nullptr) alternatives = member(working, "oneOf");
  if (alternatives != nullptr && alternatives->is_array()) {
    if (value.is_string()) {
      for (const json& alternative : *alternatives) {
        json result = coerce(value, alternative, definitions, depth + 1, &here);
        // The first alternative that turns the text into something else wins, so order matters:
        // "1" becomes 1 under integer then boolean, and true the other way round.
        if (!result.is_string()) return result;
      }
    }
    for (const json& alternative : *alternatives) {
      // The alternative is resolved before the test because an optional record is often a "$ref"
      // beside a null type. Only the first object alternative is used.
      if (is_object_schema(resolve_schema(alternative, definitions))) {
        return coerce(value, alternative, definitions, depth + 1, &here);
      }
    }
    return kit::copy_json(value);
  }

  switch (value.type()) {
    case json::value_t::string:
      return coerce_string(value, working);
    case json::value_t::array: {
      const json* items = member(working, "items");
      const json& item_schema = items != nullptr ? *items : empty_schema();
      json out = json::array();
      out.get_ref<json::array_t&>().reserve(value.size());
      // The chain starts afresh because an element is a new value: a recursive schema, such as a
      // tree's, may properly apply again. The depth alone bounds this descent.
      for (const json& item : value) out.push_back(coerce(item, item_schema, definitions, depth + 1, nullptr));
      return out;
    }
    case json::value_t::object: {
      const json* properties = member(working, "properties");
      if (properties != nullptr && !properties->is_object()) properties = nullptr;
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        const json* property = nullptr;
        if (properties != nullptr) {
          if (const auto p = properties->find(it.key()); p != properties->end()) property = &*p;
        }
        // Members the schema does not know are kept, under the empty schema, and missing ones are
        // not added.
        out[it.key()] = coerce(*it, property != nullptr ? *property : empty_schema(), definitions, depth + 1, nullptr);
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

const json* schema_definitions(const json& schema) {
  if (!schema.is_object()) return nullptr;
  if (const auto it = schema.find("definitions"); it != schema.end()) return it->is_object() ? &*it : nullptr;
  if (const auto it = schema.find("$defs"); it != schema.end() && it->is_object()) return &*it;
  return nullptr;
}

const json& resolve_schema(const json& schema, const json* definitions) {
  if (definitions == nullptr || !definitions->is_object()) return schema;
  const json* current = &schema;
  for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
    const json* ref = member(*current, "$ref");
    if (ref == nullptr || !ref->is_string()) break;
    const std::string& text = ref->get_ref<const std::string&>();
    const std::size_t slash = text.rfind('/');
    // Only the last part of the reference counts: "#/$defs/EqBand" looks up "EqBand", whatever the
    // path before it.
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    const auto found = definitions->find(name);
    // A name that is not found leaves the schema holding the "$ref" as the result.
    if (found == definitions->end()) break;
    current = &*found;
  }
  return *current;
}

json coerce_value(const json& value, const json& schema, const json* definitions) {
  return coerce(value, schema, definitions, 0, nullptr);
}

json coerce_args_to_schema(const json& args, const json& schema) {
  // Taken from the root once, since nested schemas refer to the definitions held there.
  return coerce_value(args, schema, schema_definitions(schema));
}

}  // namespace torvex::mcp_params

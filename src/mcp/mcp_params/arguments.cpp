/*
 * Parses argument text with strict_json and copies the resulting tree into an nlohmann value, so
 * callers handle one JSON type; a parse failure comes back as an Error holding the parser's
 * message.
 */
#include "mcp_params/arguments.h"

#include <string>
#include <utility>
#include <variant>

#include "strict_json/content.h"

namespace torvex::mcp_params {

namespace {

using strict_json::Content;

// The parser refuses more than 128 levels, so this recursion is bounded.
nlohmann::json to_value(const Content& c) {
  switch (c.kind) {
    case Content::Kind::Null:
      return nullptr;
    case Content::Kind::Bool:
      return c.boolean;
    // Integers keep their signedness and are not turned into doubles, so large ids stay exact.
    case Content::Kind::Unsigned:
      return c.u;
    case Content::Kind::Signed:
      return c.i;
    case Content::Kind::Float:
      return c.f;
    case Content::Kind::String:
      return c.str;
    case Content::Kind::Seq: {
      nlohmann::json out = nlohmann::json::array();
      out.get_ref<nlohmann::json::array_t&>().reserve(c.seq.size());
      for (const Content& item : c.seq) out.push_back(to_value(item));
      return out;
    }
    case Content::Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning through operator[] overwrites, so {"a":1,"a":2} yields 2; emplace would keep the
      // 1.
      for (const auto& [key, value] : c.map) out[key] = to_value(value);
      return out;
    }
  }
  // Reached only if kind holds none of the listed values.
  return nullptr;
}

}  // namespace

foundation::Result<nlohmann::json> parse_arguments(std::string_view text) {
  auto parsed = strict_json::parse_json(text);
  if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) return foundation::Error(failure->message);
  return to_value(std::get<strict_json::Parsed>(parsed).root);
}

}  // namespace torvex::mcp_params

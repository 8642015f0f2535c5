#pragma once

// A JSON document as the strict record readers see it (the smart rule
// reader, record_reader.h): every object entry in document order, duplicates
// kept (nlohmann keeps only one of two equal keys, and the readers must
// refuse them), integers told apart from floats, and error texts with line
// and column. At most kMaxDepth levels of nesting.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvex::strict_json {

struct Content {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string str;
  std::vector<Content> seq;
  std::vector<std::pair<std::string, Content>> map;
  // Byte range of the value in the text it was parsed from (parse_json only).
  std::size_t begin = 0;
  std::size_t end = 0;

  bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
  double as_double() const;
};

// The deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxDepth = 128;

struct ParseFailure {
  std::string message;  // "EOF while parsing a value at line 1 column 0"
};

struct Parsed {
  Content root;
  // Where the reader stopped after the root value, as " at line L column C".
  std::string end_position;
};

// Reads one JSON document; anything but white space after it is an error.
// Returns the failure's full text (message and position) on error.
std::variant<Parsed, ParseFailure> parse_json(std::string_view text);

// The same structure from an already parsed value; deeper than kMaxDepth
// fails with "recursion limit exceeded".
std::optional<Content> from_json_value(const nlohmann::json& value, std::string& error);

// How a value is named in reader messages: "integer `5`", "string \"x\"",
// "map", "unit value" ...
std::string describe(const Content& c);

}  // namespace torvex::strict_json

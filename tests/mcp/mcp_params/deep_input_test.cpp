// Arguments nested far deeper than any tool takes, and schemas whose
// references lead back to themselves: every path ends, with the stack intact.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_params/mcp_params.h"

namespace torvex::mcp_params {
namespace {

using nlohmann::json;

// For depth 3 and square brackets this gives "[[[]]]". The nesting exists only as text, so the
// parser is the first to deal with its depth.
std::string nested_text(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// [[[ ... [leaf] ... ]]] with `depth` arrays, built without recursion.
json nested_arrays(std::size_t depth, const json& leaf) {
  json root = json::array();
  json* at = &root;
  // The root is already the first level, so counting starts at 1: depth 3 adds two arrays and then
  // the leaf.
  for (std::size_t i = 1; i < depth; ++i) {
    at->push_back(json::array());
    // The pointer stays valid because each array receives a single element before the walk moves
    // into it, and nothing is added to it later.
    at = &at->back();
  }
  at->push_back(leaf);
  return root;
}

// The depth of arrays down the first elements, and the value at the bottom.
std::pair<std::size_t, const json*> bottom(const json& value) {
  std::size_t depth = 0;
  const json* at = &value;
  // Ends at the first value that is not an array or is an empty one. The pointer returned leads
  // into the argument, which must outlive it.
  while (at->is_array() && !at->empty()) {
    ++depth;
    at = &at->front();
  }
  return {depth, at};
}

TEST(DeepArguments, ArgumentTextIsRefusedPastOneHundredTwentyEightLevels) {
  // The limit is inclusive: 128 levels pass, and the 129th bracket is refused at its own column,
  // 129.
  EXPECT_TRUE(parse_arguments(nested_text(128, '[', ']')));
  const auto over = parse_arguments(nested_text(129, '[', ']'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "recursion limit exceeded at line 1 column 129");

  const auto arrays = parse_arguments(nested_text(1'000'000, '[', ']'));
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().message().rfind("recursion limit exceeded", 0), 0u);
  std::string objects;
  // These objects are never closed. The error must still be the depth one, so parsing has to stop
  // at the limit and not run on to the end of the text.
  for (int i = 0; i < 1'000'000; ++i) objects += R"({"a":)";
  const auto maps = parse_arguments(objects);
  ASSERT_FALSE(maps);
  EXPECT_EQ(maps.error().message().rfind("recursion limit exceeded", 0), 0u);
}

TEST(DeepArguments, ArgumentTextReadsAsOneJsonValue) {
  const auto args = parse_arguments(R"( {"deck": "a", "n": -3, "big": 18446744073709551615, "x": 1.5, "deck": "b"} )");
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ(args->dump(), R"({"big":18446744073709551615,"deck":"b","n":-3,"x":1.5})")
      << "a repeated key keeps its last value";
  EXPECT_EQ(parse_arguments("").error().message(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_arguments(R"({"a":1} x)").error().message(), "trailing characters at line 1 column 9");
}

TEST(DeepArguments, CoercionStopsDescendingAndCopiesTheRest) {
  // Arrays of integers all the way down: the leaf is coerced near the top,
  // and passed on as it is below the limit.
  const json schema = json::parse(R"({"$defs": {"L": {"type": ["array", "integer"], "items": {"$ref": "#/$defs/L"}}},
                                      "$ref": "#/$defs/L"})");
  // Three levels are few enough for the schema to be followed down to the leaf, which becomes a
  // number.
  const json shallow = coerce_args_to_schema(nested_arrays(3, "5"), schema);
  EXPECT_EQ(shallow.dump(), R"([[[5]]])");

  const json empty = json::object();
  // The empty schema asks for no conversion, so it covers plain copying at the same depth.
  for (const json* s : {&schema, &empty}) {
    const json deep = nested_arrays(100'000, "5");
    const json coerced = coerce_args_to_schema(deep, *s);
    // The result is walked with a loop because the library's comparison and dump recurse once per
    // level.
    const auto [depth, leaf] = bottom(coerced);
    EXPECT_EQ(depth, 100'000u);
    EXPECT_EQ(*leaf, json("5"));
  }
}

TEST(DeepArguments, ReferencesThatLeadBackToThemselvesEnd) {
  // A refers to itself, B and C to each other, X returns through its only alternative, and O does
  // so while also naming a type.
  const json looping = json::parse(R"({"$defs": {
      "A": {"$ref": "#/$defs/A"},
      "B": {"$ref": "#/$defs/C"}, "C": {"$ref": "#/$defs/B"},
      "X": {"anyOf": [{"$ref": "#/$defs/X"}]},
      "O": {"type": "object", "anyOf": [{"$ref": "#/$defs/O"}]}}})");
  const json* defs = schema_definitions(looping);
  ASSERT_NE(defs, nullptr);
  EXPECT_EQ(&resolve_schema((*defs)["A"], defs), &(*defs)["A"]);
  const json& b = resolve_schema((*defs)["B"], defs);
  // Either member of the cycle is accepted; what matters is that resolving ends on one of them.
  EXPECT_TRUE(&b == &(*defs)["B"] || &b == &(*defs)["C"]);
  for (const char* name : {"A", "B", "X", "O"}) {
    const json schema{{"$ref", std::string("#/$defs/") + name}};
    // No definition here offers a scalar type, so the string, the object and the array must each
    // come back as they were.
    for (const json& value : {json("5"), json{{"k", "5"}}, json::array({"5"})}) {
      EXPECT_EQ(coerce_value(value, schema, defs), value) << name << " " << value.dump();
    }
  }
}

TEST(DeepArguments, DeepValuesReadIntoAnyValueKeysWithoutRecursion) {
  json args = json::object();
  // The temporary is moved into place. Copying it would recurse through all 100,000 levels.
  args["rules"] = nested_arrays(100'000, 1);
  const auto query = deserialize<CrateQueryParams>(args);
  ASSERT_TRUE(query);
  EXPECT_EQ(bottom(query->rules).first, 100'000u);
}

}  // namespace
}  // namespace torvex::mcp_params

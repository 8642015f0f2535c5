/*
 * Pins the JSON form of RuleNode trees and RuleValue, down to key order, number format and error
 * text. There are two ways in: deserialize reads text, while deserialize_value takes an already
 * parsed nlohmann::json. Only the text path can add a line and column to its errors or notice
 * duplicate keys. The helpers fold success and failure into one string, so most tests are plain
 * tables of input and expected string.
 */
#include <gtest/gtest.h>

#include <string>

#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist {
namespace {

// Returns the error text. If the input reads after all, the marked result shows in the failed
// comparison what was understood.
std::string read_error(std::string_view text) {
  auto node = RuleNode::deserialize(text);
  if (node) return "<read: " + node->serialize() + ">";
  return node.error().to_string();
}

// Same as read_error, but for a parsed value, so the messages carry no position.
std::string value_error(const nlohmann::json& value) {
  auto node = RuleNode::deserialize_value(value);
  if (node) return "<read: " + node->serialize() + ">";
  return node.error().to_string();
}

// Reads and writes again, which shows how the reader normalises its input.
std::string round_trip(std::string_view text) {
  auto node = RuleNode::deserialize(text);
  if (!node) return "<error: " + node.error().to_string() + ">";
  return node->serialize();
}

// Values are written without a tag naming their kind; their JSON shape alone tells them apart.
// Range bounds are floats, so 120 is written as 120.0, while the amount of a date range stays an
// integer.
TEST(RuleNode, WritesTypeFirstThenTheFieldsInOrder) {
  const auto tree = RuleNode::group(
      BooleanOperator::Or,
      {RuleNode::condition(RuleField::Genre, ComparisonOperator::In, RuleValue::text_list({"House", "Techno"})),
       RuleNode::negation(RuleNode::condition(RuleField::Genre, ComparisonOperator::Equals, RuleValue::text("Trance"))),
       RuleNode::condition(RuleField::Bpm, ComparisonOperator::Between, RuleValue::range(120, 128.5)),
       RuleNode::condition(RuleField::DateAdded, ComparisonOperator::GreaterThan,
                           RuleValue::date_range(DateUnit::Weeks, -2)),
       RuleNode::condition(RuleField::HasFingerprint, ComparisonOperator::Equals, RuleValue::boolean(true))});
  EXPECT_EQ(
      tree.serialize(),
      R"({"type":"group","operator":"or","rules":[)"
      R"({"type":"condition","field":"genre","operator":"in","value":["House","Techno"]},)"
      R"({"type":"not","rule":{"type":"condition","field":"genre","operator":"equals","value":"Trance"}},)"
      R"({"type":"condition","field":"bpm","operator":"between","value":{"min":120.0,"max":128.5}},)"
      R"({"type":"condition","field":"date_added","operator":"greater_than","value":{"unit":"weeks","amount":-2}},)"
      R"({"type":"condition","field":"has_fingerprint","operator":"equals","value":true}]})");
  // Reading back must rebuild an equal tree, which shows that the shapes are distinct enough to
  // choose the right kind.
  auto back = RuleNode::deserialize(tree.serialize());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, tree);
}

TEST(RuleNode, ReadsKeysInAnyOrderAndDropsUnknownOnes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"operator":"and","rules":[],"type":"group"})", R"({"type":"group","operator":"and","rules":[]})"},
      {R"({"id":7,"type":"condition","field":"bpm","operator":"greater_than","value":120})",
       R"({"type":"condition","field":"bpm","operator":"greater_than","value":120.0})"},
      {R"({"type":"group","operator":"and","rules":[],"value":3})", R"({"type":"group","operator":"and","rules":[]})"},
      {R"(["condition","bpm","greater_than",120])",
       R"({"type":"condition","field":"bpm","operator":"greater_than","value":120.0})"},
      {R"(["not",["group","or",[]]])", R"({"type":"not","rule":{"type":"group","operator":"or","rules":[]}})"},
      {R"({"type":"condition","field":{"key":null},"operator":{"equals":{}},"value":"8A"})",
       R"({"type":"condition","field":"key","operator":"equals","value":"8A"})"},
      {R"( {"type" : "condition", "field":"title","operator":"contains","value":"a\"b\u00e9"} )",
       R"({"type":"condition","field":"title","operator":"contains","value":"a\"bé"})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(round_trip(in), out) << in;
}

// Since values have no tag, the reader tries the kinds in turn and the first that fits wins. An
// object with min, max, unit and amount therefore reads as a range, and the date part is dropped.
TEST(RuleNode, ValuesAreTriedInTheirKindOrder) {
  struct Case {
    std::string json;
    std::string written;  // empty: the value does not read
  };
  // The amount is a signed 64-bit integer: -9223372036854775808 still fits, 9223372036854775808 is
  // one past the maximum, and 2.5 is refused. Lists hold only texts, so [2019,2020] and a mixed
  // list fit no kind.
  const std::vector<Case> cases{
      {"120", "120.0"},
      {"-0.5", "-0.5"},
      {"-0", "-0.0"},
      {"1e3", "1000.0"},
      {"\"House\"", "\"House\""},
      {R"(["House","Techno"])", R"(["House","Techno"])"},
      {"[]", "[]"},
      {R"({"min":120,"max":128})", R"({"min":120.0,"max":128.0})"},
      {R"({"min":120,"max":128,"unit":"days","amount":3})", R"({"min":120.0,"max":128.0})"},
      {R"({"unit":"weeks","amount":2,"x":1})", R"({"unit":"weeks","amount":2})"},
      {R"({"unit":{"months":null},"amount":-9223372036854775808})",
       R"({"unit":"months","amount":-9223372036854775808})"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"[2019,2020]", ""},
      {R"(["a",1])", ""},
      {R"({"min":120})", ""},
      {R"({"unit":"week","amount":2})", ""},
      {R"({"unit":"weeks","amount":2.5})", ""},
      {R"({"unit":"weeks","amount":9223372036854775808})", ""},
      {R"({"min":"1","max":2})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    auto v = RuleValue::deserialize(c.json);
    if (c.written.empty()) {
      ASSERT_FALSE(v) << c.json;
      // Searching backwards from position 0 tests for a prefix. The column after it differs from
      // case to case and is left open.
      EXPECT_EQ(v.error().to_string().rfind("data did not match any variant of untagged enum RuleValue at line 1", 0),
                0u)
          << v.error().to_string();
    } else {
      ASSERT_TRUE(v) << c.json << ": " << v.error().to_string();
      EXPECT_EQ(v->serialize(), c.written) << c.json;
    }
  }
}

// JSON has no NaN or infinity, so both become null. Null is no RuleValue, so such a rule can be
// written but not loaded again.
TEST(RuleNode, NonFiniteNumbersAreWrittenAsNullWhichDoesNotReadBack) {
  const auto node = RuleNode::condition(RuleField::Bpm, ComparisonOperator::Equals,
                                        RuleValue::number(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(node.serialize(), R"({"type":"condition","field":"bpm","operator":"equals","value":null})");
  EXPECT_FALSE(RuleNode::deserialize(node.serialize()));
  EXPECT_EQ(RuleValue::number(std::numeric_limits<double>::infinity()).serialize(), "null");
}

TEST(RuleNode, ReaderErrorsCarryTheirExactTexts) {
  // The operator names in the order in which the error message lists them.
  const std::string ops =
      "one of `equals`, `not_equals`, `greater_than`, `greater_than_or_equal`, `less_than`, `less_than_or_equal`, "
      "`between`, `in`, `not_in`, `contains`, `not_contains`, `starts_with`, `ends_with`, `is_null`, "
      "`is_not_null`, `compatible_with`";
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // {{"a", 1}} is a map while {5} is an array. Empty or all-string arrays are spelled out with
  // array() to avoid the ambiguity. For the array form, the reported length leaves out the type:
  // ["condition", "bpm"] has length 1 of 3.
  const std::vector<std::pair<nlohmann::json, std::string>> cases{
      {nlohmann::json::object(), "missing field `type`"},
      {nlohmann::json::array(), "missing field `type`"},
      {{{"type", "groop"}}, "unknown variant `groop`, expected one of `group`, `condition`, `not`"},
      {{{"type", 5}}, "invalid type: integer `5`, expected variant identifier"},
      {{{"type", true}}, "invalid type: boolean `true`, expected variant identifier"},
      {5.5, "invalid type: floating point `5.5`, expected internally tagged enum RuleNode"},
      {"group", "invalid type: string \"group\", expected internally tagged enum RuleNode"},
      {nullptr, "invalid type: unit value, expected internally tagged enum RuleNode"},
      {{{"type", "not"}}, "missing field `rule`"},
      {{{"type", "group"}, {"operator", "and"}}, "missing field `rules`"},
      {{{"type", "group"}, {"rules", nlohmann::json::array()}}, "missing field `operator`"},
      {{{"type", "condition"}, {"field", "genre"}, {"operator", "is_null"}}, "missing field `value`"},
      {{{"type", "condition"}, {"field", "genre"}, {"operator", "is_null"}, {"value", nullptr}},
       "data did not match any variant of untagged enum RuleValue"},
      {{{"type", "condition"}, {"field", "genre"}, {"operator", "Equals"}, {"value", 1}},
       "unknown variant `Equals`, expected " + ops},
      {{{"type", "group"}, {"operator", "xor"}, {"rules", nlohmann::json::array()}},
       "unknown variant `xor`, expected `and` or `or`"},
      {{{"type", "group"}, {"operator", 1}, {"rules", nlohmann::json::array()}},
       "invalid type: integer `1`, expected string or map"},
      {{{"type", "group"}, {"operator", nlohmann::json::object()}, {"rules", nlohmann::json::array()}},
       "invalid value: map, expected map with a single key"},
      {{{"type", "group"}, {"operator", {{"and", 1}}}, {"rules", nlohmann::json::array()}},
       "invalid type: integer `1`, expected unit"},
      {{{"type", "group"}, {"operator", "and"}, {"rules", {{"a", 1}}}}, "invalid type: map, expected a sequence"},
      {{{"type", "group"}, {"operator", "and"}, {"rules", {5}}},
       "invalid type: integer `5`, expected internally tagged enum RuleNode"},
      {nlohmann::json::array({"condition", "bpm"}),
       "invalid length 1, expected struct variant RuleNode::Condition with 3 elements"},
      {nlohmann::json::array({"group"}), "invalid length 0, expected struct variant RuleNode::Group with 2 elements"},
      {nlohmann::json::array({"not"}), "invalid length 0, expected struct variant RuleNode::Not with 1 element"},
  };
  for (const auto& [value, message] : cases) EXPECT_EQ(value_error(value), message) << value.dump();
}

// A parsed nlohmann object holds one value per key, so a repeated key is gone before
// deserialize_value could see it. The column in these messages is that of the closing brace, for
// example 79 in a text of 79 characters.
TEST(RuleNode, TextReaderRefusesDuplicateKeysThatParsedValuesWouldHide) {
  EXPECT_EQ(read_error(R"({"type":"not","type":"not","rule":{"type":"group","operator":"and","rules":[]}})"),
            "duplicate field `type` at line 1 column 79");
  EXPECT_EQ(read_error(R"({"type":"group","operator":"and","operator":"or","rules":[]})"),
            "duplicate field `operator` at line 1 column 60");
  EXPECT_EQ(read_error(R"({"type":"condition","field":"bpm","operator":"equals","value":1,"value":2})"),
            "duplicate field `value` at line 1 column 74");
}

TEST(RuleNode, TextReaderAddsThePositionAndReportsMalformedText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"type":"not"})", "missing field `rule` at line 1 column 14"},
      {"{\n  \"type\": \"nope\"\n}",
       "unknown variant `nope`, expected one of `group`, `condition`, `not` at line 3 column 1"},
      {R"({"type":"group","operator":"and","rules":[]} x)", "trailing characters at line 1 column 46"},
      {R"({"type":"group","operator":"and","rules":[],})", "trailing comma at line 1 column 45"},
      {R"({"type" "group"})", "expected `:` at line 1 column 9"},
      {R"({type:1})", "key must be a string at line 1 column 2"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"(nul)", "EOF while parsing a value at line 1 column 3"},
      {R"(nulx)", "expected ident at line 1 column 4"},
      {R"(01)", "invalid number at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"(1e999)", "number out of range at line 1 column 5"},
      {R"(@)", "expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(RuleNode, NestingIsBoundedAt128Levels) {
  // Builds depth objects in total: one group inside depth - 1 negations.
  auto nested = [](int depth) {
    std::string inner = R"({"type":"group","operator":"and","rules":[]})";
    for (int k = 1; k < depth; ++k) inner = R"({"type":"not","rule":)" + inner + "}";
    return inner;
  };
  // Each negation is one object level; the innermost group adds its array.
  EXPECT_TRUE(RuleNode::deserialize(nested(127)));
  // At 127 objects the innermost array makes 128 levels, which still reads. Here the objects alone
  // number 129, so the limit is passed before the array is reached.
  const auto too_deep = RuleNode::deserialize(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().to_string().rfind("recursion limit exceeded at line 1 column", 0), 0u)
      << too_deep.error().to_string();

  // A value built in memory never went through the text parser, so deserialize_value needs its own
  // depth limit. It reports the depth even though these nested arrays name no rule type.
  nlohmann::json value = nlohmann::json::array();
  for (int k = 0; k < 200; ++k) value = nlohmann::json::array({value});
  EXPECT_EQ(value_error(value), "recursion limit exceeded");
}

TEST(RuleNode, ParsedValueErrorsCarryNoPosition) {
  EXPECT_EQ(value_error(nlohmann::json{{"type", "not"}}), "missing field `rule`");
}

}  // namespace
}  // namespace torvex::smart_playlist

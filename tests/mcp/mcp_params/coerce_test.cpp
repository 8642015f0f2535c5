// The lenient coercion of tool arguments toward a schema.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_params/mcp_params.h"

namespace torvex::mcp_params {
namespace {

using nlohmann::json;

// One property per kind of value, and the enumerations and a nested record
// under "$defs", as the generated schemas have them.
const json& kinds_schema() {
  // Parsed on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const json schema = json::parse(R"({
    "type": "object",
    "properties": {
      "number": {"type": "number", "format": "double"},
      "integer": {"type": "integer", "format": "uint32", "minimum": 0},
      "nullableInteger": {"type": ["integer", "null"], "format": "uint32"},
      "boolean": {"type": "boolean"},
      "text": {"type": "string"},
      "deck": {"$ref": "#/$defs/DeckId", "description": "Deck identifier."},
      "beats": {"anyOf": [{"$ref": "#/$defs/LoopBeats"}, {"type": "null"}]},
      "range": {"$ref": "#/$defs/TempoRangeParam"},
      "nested": {"anyOf": [{"$ref": "#/$defs/Nested"}, {"type": "null"}]},
      "ids": {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"type": "null"}]},
      "list": {"type": "array", "items": {"type": "integer"}},
      "any": {"description": "any value"},
      "missing": {"$ref": "#/$defs/NoSuchDefinition"},
      "either": {"anyOf": [{"type": "boolean"}, {"type": "integer"}]},
      "badAnyOf": {"anyOf": "x", "oneOf": [{"type": "boolean"}], "type": "integer"},
      "oneOfOnly": {"oneOf": [{"type": "boolean"}]}
    },
    "additionalProperties": false,
    "$defs": {
      "DeckId": {"type": "string", "enum": ["a", "b", "c", "d"]},
      "LoopBeats": {"type": "string", "enum": ["1", "2", "4", "8", "16", "32"]},
      "TempoRangeParam": {"oneOf": [{"type": "string", "const": "8"}, {"type": "string", "const": "16"}]},
      "Nested": {"type": "object", "properties": {"count": {"type": "integer"}}}
    }
  })");
  return schema;
}

// Each case is one member of an arguments object. Both sides are JSON text, so a row can tell the
// string "5" from the number 5.
struct CoerceCase {
  const char* key;
  const char* value;     // JSON text of the member's value
  const char* expected;  // JSON text of what it becomes (the type counts: 5 is not 5.0)
};

TEST(Coercion, TurnsStringsIntoTheTypesTheSchemaAsksFor) {
  // A string that does not fit the wanted type comes back unchanged, with its spaces, so the later
  // read can report it. Whole values in other notations count as integers: "1e3" gives 1000, while
  // "1.5" stays text. Out-of-range integers saturate: 18446744073709551616 in digits stops at the
  // unsigned maximum, and "1e30" at the signed one. For numbers, "1e400" has no finite value and
  // stays text, but "1e-400" becomes 0.0. Under "either", "1" is taken by the boolean branch
  // listed first, and "5" falls through to the integer one.
  const std::vector<CoerceCase> cases = {
      {"number", R"(" 0.5 ")", "0.5"},
      {"integer", R"("4")", "4"},
      {"nullableInteger", R"("400")", "400"},
      {"boolean", R"("Yes")", "true"},
      {"boolean", R"("OFF ")", "false"},
      {"integer", R"("1.0")", "1"},
      {"integer", R"("1e3")", "1000"},
      {"integer", R"("-0")", "0"},
      {"integer", R"("+7")", "7"},
      {"integer", R"("007")", "7"},
      {"integer", R"("-12")", "-12"},
      {"integer", R"(" 12 ")", "12"},
      {"integer", "\"\\u00a05\\u3000\"", "5"},  // no-break and ideographic spaces are Unicode white space
      {"integer", R"("1.5")", R"("1.5")"},
      {"integer", R"("0x10")", R"("0x10")"},
      {"integer", R"("ten")", R"("ten")"},
      {"integer", R"("+")", R"("+")"},
      {"integer", R"("-")", R"("-")"},
      {"integer", R"("+-5")", R"("+-5")"},
      {"integer", R"("")", R"("")"},
      {"integer", R"("   ")", R"("   ")"},
      {"integer", R"(" inf ")", R"(" inf ")"},
      {"integer", R"("18446744073709551615")", "18446744073709551615"},
      {"integer", R"("18446744073709551616")", "18446744073709551615"},
      {"integer", R"("-9223372036854775808")", "-9223372036854775808"},
      {"integer", R"("1e30")", "9223372036854775807"},
      {"integer", R"("-1e30")", "-9223372036854775808"},
      {"number", R"("5")", "5.0"},
      {"number", R"("-2.5e-3")", "-0.0025"},
      {"number", R"("+.5")", "0.5"},
      {"number", R"("inf")", R"("inf")"},
      {"number", R"("NaN")", R"("NaN")"},
      {"number", R"("1e400")", R"("1e400")"},
      {"number", R"("1e-400")", "0.0"},
      {"number", R"("0,5")", R"("0,5")"},
      {"boolean", R"("y")", R"("y")"},
      {"boolean", R"("t")", R"("t")"},
      {"boolean", R"("2")", R"("2")"},
      {"boolean", R"("enabled")", R"("enabled")"},
      {"boolean", R"("TRUE")", "true"},
      {"boolean", R"(" no ")", "false"},
      {"boolean", R"("1")", "true"},
      // Only strings are converted, and nothing becomes a string.
      {"integer", "1.0", "1.0"},
      {"boolean", "1", "1"},
      {"beats", "8", "8"},
      {"text", R"(" a ")", R"(" a ")"},
      {"deck", R"(" a ")", R"(" a ")"},
      {"text", R"("null")", R"("null")"},
      {"integer", R"("null")", R"("null")"},
      {"integer", "null", "null"},
      {"beats", R"("4")", R"("4")"},
      {"range", R"("8")", R"("8")"},
      {"nested", R"({"count":"5"})", R"({"count":5})"},
      {"nested", R"("5")", R"("5")"},
      {"ids", R"(["1","2"])", R"(["1","2"])"},
      {"list", R"(["1"," 2 ","x"])", R"([1,2,"x"])"},
      {"any", R"({"a":["1"]})", R"({"a":["1"]})"},
      {"missing", R"("5")", R"("5")"},
      {"either", R"("1")", "true"},
      {"either", R"("5")", "5"},
      {"badAnyOf", R"("1")", "1"},
      {"oneOfOnly", R"("on")", "true"},
      {"notListed", R"("5")", R"("5")"},
  };
  for (const CoerceCase& c : cases) {
    // The inner pair starts with a string, so the library builds an object with this one member,
    // not an array.
    const json args{{c.key, json::parse(c.value)}};
    const json once = coerce_args_to_schema(args, kinds_schema());
    // The texts are compared because the library's == holds 5 and 5.0 equal, which would hide a
    // result of the wrong number type.
    EXPECT_EQ(once.at(c.key).dump(), c.expected) << c.key << " " << c.value;
    // A second pass must find nothing more to convert, so arguments that were already coerced can
    // go through again.
    EXPECT_EQ(coerce_args_to_schema(once, kinds_schema()).dump(), once.dump()) << "twice is once: " << c.value;
  }
}

TEST(Coercion, LeavesItsInputAsItWas) {
  // Both members are ones the schema converts, one at the top and one inside an array, so a change
  // made in place would show at either depth.
  const json args{{"integer", "4"}, {"list", {"1"}}};
  const json before = args;
  (void)coerce_args_to_schema(args, kinds_schema());
  EXPECT_EQ(args, before);
}

TEST(Coercion, FindsDefinitionsUnderEitherName) {
  // The target is an integer, so "5" turning into 5 shows that the reference was found, and "5"
  // staying text shows that it was not.
  const json target = json::parse(R"({"type": "integer"})");
  // "definitions" wins over "$defs", and only as an object; the path before
  // the last "/" of a reference plays no part.
  const json under_definitions{{"definitions", {{"N", target}}}, {"properties", {{"v", {{"$ref", "#/$defs/N"}}}}}};
  // The reference says "definitions" while the entry sits under "$defs". It still resolves,
  // because only the last part, N, is looked up.
  const json under_defs{{"$defs", {{"N", target}}}, {"properties", {{"v", {{"$ref", "#/definitions/N"}}}}}};
  const json definitions_not_an_object{
      {"definitions", 5}, {"$defs", {{"N", target}}}, {"properties", {{"v", {{"$ref", "#/$defs/N"}}}}}};
  const json args{{"v", "5"}};
  EXPECT_EQ(coerce_args_to_schema(args, under_definitions).at("v"), json(5));
  EXPECT_EQ(coerce_args_to_schema(args, under_defs).at("v"), json(5));
  // The number under "definitions" hides the usable "$defs" beside it, so no lookup takes place
  // and the string is kept.
  EXPECT_EQ(coerce_args_to_schema(args, definitions_not_an_object).at("v"), json("5"));
  EXPECT_EQ(schema_definitions(definitions_not_an_object), nullptr);
  // Without definitions a reference resolves to itself.
  EXPECT_EQ(&resolve_schema(under_defs["properties"]["v"], nullptr), &under_defs["properties"]["v"]);
  // Addresses are compared, not contents: the result refers to a node inside the schema itself, so
  // the schema must outlive it.
  EXPECT_EQ(&resolve_schema(under_defs["properties"]["v"], schema_definitions(under_defs)), &under_defs["$defs"]["N"]);
}

// The record read from its arguments coerced toward its own schema.
template <class R>
std::string through(const json& args) {
  // Gives either the record written back as JSON or the error message, so one expected string can
  // describe success or failure. Keys come out in sorted order, whatever order the arguments had.
  auto r = deserialize<R>(coerce_args_to_schema(args, root_schema<R>()));
  return r ? to_json(*r).dump() : r.error().message();
}

TEST(Coercion, ArgumentsOfRealRecordsReadAfterCoercion) {
  struct RecordCase {
    // Every instance of the template has this same signature, so one table can hold rows for
    // different record types.
    std::string (*read)(const json&);
    const char* args;
    const char* expected;
  };
  // Coercion and reading share the work here. "0,5" is no number, so it reaches the reader as text
  // and is refused there. The deck " a " is not trimmed, because its schema type is already
  // string, and so matches no variant. Optional members that were not given are written back as
  // null in records such as the filter one.
  const std::vector<RecordCase> cases = {
      {through<DeckEqParams>, R"({"deck":"a","band":"low","value":" 0.5 "})",
       R"({"band":"low","deck":"a","value":0.5})"},
      {through<ScratchPatternParams>, R"({"deck":"a","pattern":"baby","bars":"4","quantize":"Yes"})",
       R"({"bars":4,"deck":"a","pattern":"baby","quantize":true})"},
      {through<DeckWaveformParams>, R"({"deck":"a","bins":"400"})", R"({"bins":400,"deck":"a"})"},
      {through<FxFilterParams>, R"({"cutoffHz":"800"})",
       R"({"cutoffHz":800.0,"enabled":null,"filterType":null,"resonance":null})"},
      {through<FxReverbParams>, R"({"enabled":"yes"})",
       R"({"damping":null,"enabled":true,"mix":null,"roomSize":null})"},
      {through<FxReverbParams>, R"({"mix":"0,5"})", "invalid type: string \"0,5\", expected f64"},
      {through<PrepOnlyMissingParams>, R"({"onlyMissing":"no"})", R"({"onlyMissing":false})"},
      {through<PrepJobIdParams>, R"({"jobId":"3"})", R"({"jobId":3})"},
      {through<StemKillParams>, R"({"deck":" a ","stem":"drums","enabled":"on"})",
       "unknown variant ` a `, expected one of `a`, `b`, `c`, `d`"},
      {through<AutopilotStartParams>, R"({"queueTrackIds":["4"," 9"]})",
       R"({"announce":null,"announceStyle":null,"energyArc":null,"queueTrackIds":[4,9]})"},
      {through<PlaylistTrackIdsParams>, R"({"playlistId":"3","trackIds":["5"],"confirm":"true"})",
       R"({"confirm":true,"playlistId":3,"trackIds":[5]})"},
  };
  // Parsing happens per row, and the arguments are printed on a mismatch because the rows have no
  // names.
  for (const RecordCase& c : cases) EXPECT_EQ(c.read(json::parse(c.args)), c.expected) << c.args;
}

}  // namespace
}  // namespace torvex::mcp_params

// The smart-crate rule builder's rows, tables, rule JSON and read-back,
// over a core of the test's own and once over the real core.

#include "prep/smart_crate_rules.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bindings/core_call.h"
#include "shell/prep_core.h"
#include "support/temp_dir.h"
#include "torvex_dj_ops.h"

namespace torvex::models::smart_crate_rule_sheet {
namespace {

using nlohmann::json;

// Starts from makeDefault so that each row has an id of its own, then overwrites the rest. The
// field is set directly and not through changeField, so a test can pair a field with an operator
// without any fitting.
RuleRow row(Field field, Op op, std::string v1, std::string v2 = {}) {
  RuleRow r = RuleRow::makeDefault();
  r.field = field;
  r.op = op;
  r.v1 = std::move(v1);
  r.v2 = std::move(v2);
  return r;
}

// Builds the expected node. Comparison is by value: key order does not count, and nlohmann::json
// treats 126 and 126.0 as equal, which is why the integer form needs checks of its own further
// down.
json condition(std::string_view field, std::string_view op, json value) {
  return json{{"type", "condition"}, {"field", field}, {"operator", op}, {"value", std::move(value)}};
}

// ---- tables ----

TEST(RuleTables, FieldsInPickerOrderWithLabelsWireNamesAndOperators) {
  struct Row {
    std::string id, label, wire;
    std::vector<Op> ops;
    bool number;
  };
  // The order is part of the contract: the first operator is the one a row falls back to when a
  // new field does not offer its old operator, and the rule sheet addresses operators by position.
  const std::vector<Op> numberOps = {Op::between, Op::gte, Op::lte, Op::eq};
  const std::vector<Op> textOps = {Op::eq, Op::contains};
  // Id and wire name are the same except for playCount and dateAdded, which go out as play_count
  // and date_added. Mixing up the two would still work for the other eleven fields.
  const std::vector<Row> want = {
      {"bpm", "BPM", "bpm", numberOps, true},
      {"energy", "Energy", "energy", numberOps, true},
      {"loudness", "Loudness (LUFS)", "loudness", numberOps, true},
      {"duration", "Duration (s)", "duration", numberOps, true},
      {"playCount", "Play Count", "play_count", numberOps, true},
      {"year", "Year", "year", numberOps, true},
      {"camelot", "Key Wheel (Camelot)", "camelot", {Op::compatibleWith, Op::eq}, false},
      {"key", "Key (text)", "key", textOps, false},
      {"genre", "Genre", "genre", textOps, false},
      {"artist", "Artist", "artist", textOps, false},
      {"title", "Title", "title", textOps, false},
      {"tag", "Tag", "tag", {Op::hasTag}, false},
      {"dateAdded", "Date Added", "date_added", {Op::onOrAfter, Op::before}, false},
  };
  const auto fields = allFields();
  // Stops here on a different size, because the loop below uses one index for both lists.
  ASSERT_EQ(fields.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Field f = fields[i];
    EXPECT_EQ(id(f), want[i].id);
    EXPECT_EQ(label(f), want[i].label);
    EXPECT_EQ(wire(f), want[i].wire);
    const auto ops = operators(f);
    EXPECT_EQ(std::vector<Op>(ops.begin(), ops.end()), want[i].ops) << want[i].id;
    EXPECT_EQ(isNumber(f), want[i].number) << want[i].id;
    EXPECT_EQ(fieldFromId(want[i].id), f);
  }
  // The lookup takes the exact id: neither the label's capitals nor the wire name will do.
  EXPECT_EQ(fieldFromId("BPM"), std::nullopt);
  EXPECT_EQ(fieldFromId("play_count"), std::nullopt);
}

TEST(RuleTables, OperatorsWithTheirTextsAndWireNames) {
  struct Row {
    std::string id, label, wire;
  };
  // Wire names are not unique: eq and hasTag both write "equals", gte and onOrAfter both write
  // "greater_than_or_equal". An operator can therefore be read back only together with its field,
  // while the ids are distinct and can be looked up alone.
  const std::vector<Row> want = {
      {"between", "between", "between"},        {"gte", "at least", "greater_than_or_equal"},
      {"lte", "at most", "less_than_or_equal"}, {"eq", "is", "equals"},
      {"contains", "contains", "contains"},     {"compatibleWith", "mixes with", "compatible_with"},
      {"hasTag", "has tag", "equals"},          {"onOrAfter", "on or after", "greater_than_or_equal"},
      {"before", "before", "less_than"},
  };
  const auto ops = allOps();
  ASSERT_EQ(ops.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(id(ops[i]), want[i].id);
    EXPECT_EQ(label(ops[i]), want[i].label);
    EXPECT_EQ(wire(ops[i]), want[i].wire);
    EXPECT_EQ(opFromId(want[i].id), ops[i]);
  }
}

TEST(RuleTables, PlaceholdersFollowFieldAndOperator) {
  struct Row {
    Field field;
    Op op;
    std::string want;
  };
  // For number fields the operator decides: "min" for between, where the first text is one of two
  // bounds, and "value" otherwise. The other fields show an example of their own or plain "text".
  const std::vector<Row> rows = {
      {Field::bpm, Op::between, "min"},
      {Field::bpm, Op::gte, "value"},
      {Field::year, Op::eq, "value"},
      {Field::loudness, Op::between, "min"},
      {Field::camelot, Op::compatibleWith, "8A"},
      {Field::genre, Op::contains, "text"},
      {Field::key, Op::eq, "text"},
      {Field::tag, Op::hasTag, "peak-hour"},
      {Field::dateAdded, Op::before, "2026-01-01"},
  };
  for (const Row& r : rows) EXPECT_EQ(placeholder(row(r.field, r.op, "")), r.want) << id(r.field) << " " << id(r.op);
}

// ---- rows ----

TEST(RuleRows, TheDefaultRowIsFreshBpmBetweenAndIncomplete) {
  const RuleRow a = RuleRow::makeDefault();
  const RuleRow b = RuleRow::makeDefault();
  EXPECT_FALSE(a.id.isNull());
  // Two default rows are equal in content but not in id, so a list can tell them apart.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.field, Field::bpm);
  EXPECT_EQ(a.op, Op::between);
  EXPECT_EQ(a.v1, "");
  EXPECT_EQ(a.v2, "");
  EXPECT_EQ(a.conditionJSON(), std::nullopt);
  // Without a complete row there is no rule text at all, not a group with an empty list.
  EXPECT_EQ(rulesJson({a}, true), std::nullopt);
  EXPECT_TRUE(completeRows({a, b}).empty());
}

TEST(RuleRows, NumbersAreTrimmedSignedOnceAndReadWhole) {
  struct Row {
    std::string text;
    std::optional<double> want;
  };
  // Spaces and tabs around the number are dropped, a line break is not, so "\n5" gives nothing.
  // One leading sign is accepted, a second one is refused. The whole remaining text must be the
  // number: "126bpm", "0x10" and "1,5" each leave characters over. Words for infinity or nan and
  // values beyond a double's range, such as 1e999, are refused too, so a parsed number is finite.
  const std::vector<Row> rows = {
      {"126", 126},
      {" 126 ", 126},
      {"\t12.5\t", 12.5},
      {"+5", 5},
      {"-5", -5},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"-0.25", -0.25},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"+inf", std::nullopt},
      {"nan", std::nullopt},
      {"infinity", std::nullopt},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"126bpm", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"1,5", std::nullopt},
      {"1e", std::nullopt},
      {"\n5", std::nullopt},
      {"abc", std::nullopt},
  };
  // Exact comparison works because every expected value, fractions included, can be held exactly
  // in a double.
  for (const Row& r : rows) EXPECT_EQ(parseNumber(r.text), r.want) << "'" << r.text << "'";
}

TEST(RuleRows, ConditionsOfEachKindOfRow) {
  struct Row {
    const char* name;
    RuleRow row;
    std::optional<json> want;
  };
  // An expected nullopt marks an incomplete row. For between, both texts must be numbers, and the
  // smaller becomes "min" whichever was typed first: "130" and "120" give min 120 and max 130.
  // Equal bounds are allowed. With other operators the second text plays no part, so "junk" there
  // does no harm. Text values are trimmed before they are written, and one of only spaces counts
  // as empty.
  const std::vector<Row> rows = {
      {"between, bounds swapped", row(Field::bpm, Op::between, "130", "120"),
       condition("bpm", "between", {{"min", 120}, {"max", 130}})},
      {"between, equal bounds", row(Field::energy, Op::between, "5", " 5"),
       condition("energy", "between", {{"min", 5}, {"max", 5}})},
      {"between, letters as upper bound", row(Field::bpm, Op::between, "120", "abc"), std::nullopt},
      {"between, upper bound missing", row(Field::bpm, Op::between, "120"), std::nullopt},
      {"between, infinite bound", row(Field::bpm, Op::between, "120", "inf"), std::nullopt},
      {"at least, spaces", row(Field::bpm, Op::gte, " 126 "), condition("bpm", "greater_than_or_equal", 126)},
      {"at least, unit typed", row(Field::bpm, Op::gte, "126bpm"), std::nullopt},
      {"at least, nan", row(Field::bpm, Op::gte, "nan"), std::nullopt},
      {"at most, 1e999", row(Field::duration, Op::lte, "1e999"), std::nullopt},
      {"at most, negative", row(Field::loudness, Op::lte, "-14"), condition("loudness", "less_than_or_equal", -14)},
      {"is, fraction", row(Field::energy, Op::eq, "0.5"), condition("energy", "equals", 0.5)},
      {"is, v2 ignored", row(Field::playCount, Op::eq, "+3", "junk"), condition("play_count", "equals", 3)},
      {"genre is, trimmed", row(Field::genre, Op::eq, "  Deep House\t"), condition("genre", "equals", "Deep House")},
      {"genre, only spaces", row(Field::genre, Op::eq, "   "), std::nullopt},
      {"title contains", row(Field::title, Op::contains, "Remix"), condition("title", "contains", "Remix")},
      {"tag", row(Field::tag, Op::hasTag, "peak-hour"), condition("tag", "equals", "peak-hour")},
      {"date before", row(Field::dateAdded, Op::before, "2026-01-01"),
       condition("date_added", "less_than", "2026-01-01")},
      {"date on or after", row(Field::dateAdded, Op::onOrAfter, "2025-06-30"),
       condition("date_added", "greater_than_or_equal", "2025-06-30")},
      {"key wheel", row(Field::camelot, Op::compatibleWith, "8A"), condition("camelot", "compatible_with", "8A")},
      {"year is", row(Field::year, Op::eq, "2020"), condition("year", "equals", 2020)},
  };
  for (const Row& r : rows) EXPECT_EQ(r.row.conditionJSON(), r.want) << r.name;
  // Whole numbers go out as integers, as in the rule examples.
  EXPECT_TRUE(row(Field::bpm, Op::gte, "126.0").conditionJSON()->at("value").is_number_integer());
  // A fraction cannot become an integer without loss, so it stays a float.
  EXPECT_TRUE(row(Field::bpm, Op::gte, "126.5").conditionJSON()->at("value").is_number_float());
  // 1e30 is a whole number but far beyond the signed 64-bit range, so converting it to an integer
  // would overflow; it goes out as a float.
  EXPECT_TRUE(row(Field::bpm, Op::gte, "1e30").conditionJSON()->at("value").is_number_float());
}

TEST(RuleRows, SwappedBoundsATagAndAnEmptyGenreGiveOneCompactAndGroup) {
  // The first row has its bounds in the wrong order and a leading space, and the last has no
  // value. The result should hold two rules, the first running from 120 to 128, with no trace of
  // the Genre row.
  const std::vector<RuleRow> rows = {row(Field::bpm, Op::between, "128", " 120"),
                                     row(Field::tag, Op::hasTag, "peak-hour"), row(Field::genre, Op::eq, "")};
  const auto text = rulesJson(rows, true);
  ASSERT_TRUE(text.has_value());
  const json want = json::parse(
      R"({"type":"group","operator":"and","rules":[{"type":"condition","field":"bpm","operator":"between","value":{"min":120,"max":128}},{"type":"condition","field":"tag","operator":"equals","value":"peak-hour"}]})");
  EXPECT_EQ(json::parse(*text), want);
  // A text comparison is possible because nlohmann::json writes object keys in sorted order on
  // both sides. "operator" thus comes before "rules" and "type", unlike in the literal above.
  EXPECT_EQ(*text, want.dump());  // compact: no spaces, no line breaks
  const auto complete = completeRows(rows);
  ASSERT_EQ(complete.size(), 2u);
  // The rows come back as they were typed, still "128" and " 120": sorting and trimming take place
  // only while the JSON is written.
  EXPECT_EQ(complete[0], rows[0]);
  EXPECT_EQ(complete[1], rows[1]);
}

TEST(RuleRows, AnyWritesOrAndIncompleteRowsAreLeftOut) {
  // The default row sits in the middle to show that leaving it out neither ends the list early nor
  // disturbs the order of the other two.
  const std::vector<RuleRow> rows = {row(Field::genre, Op::contains, "Techno"), RuleRow::makeDefault(),
                                     row(Field::bpm, Op::gte, "130")};
  const json got = json::parse(*rulesJson(rows, false));
  EXPECT_EQ(got.at("operator"), "or");
  ASSERT_EQ(got.at("rules").size(), 2u);
  EXPECT_EQ(got.at("rules")[0].at("field"), "genre");
  EXPECT_EQ(got.at("rules")[1].at("field"), "bpm");
}

TEST(RuleRows, TextThatIsNotUtf8StillWritesValidJson) {
  // The byte F6 on its own is not valid UTF-8, and nlohmann::json throws on such text when it
  // dumps with its default settings. The builder has to write a replacement instead, so the value
  // comes back with U+FFFD, the bytes EF BF BD, in place of that byte.
  const auto text = rulesJson({row(Field::artist, Op::eq, std::string("Bj\xF6rk"))}, true);
  ASSERT_TRUE(text.has_value());
  const json got = json::parse(*text);  // throws on invalid text
  EXPECT_EQ(got.at("rules")[0].at("value"),
            "Bj\xEF\xBF\xBD"
            "rk");
}

TEST(RuleRows, OperatorFittingKeepsWhatTheNewFieldOffers) {
  struct Row {
    Field from;
    Op op;
    Field to;
    Op want;
  };
  // The old operator stays if the new field offers it; otherwise the new field's first one is
  // taken. Matching goes by operator and not by wire name: onOrAfter moved to Year becomes
  // between, although gte would write the same word. "contains" moved to the key wheel becomes
  // compatibleWith, the first of its two.
  const std::vector<Row> rows = {
      {Field::bpm, Op::eq, Field::genre, Op::eq},
      {Field::bpm, Op::between, Field::genre, Op::eq},
      {Field::bpm, Op::gte, Field::tag, Op::hasTag},
      {Field::genre, Op::contains, Field::tag, Op::hasTag},
      {Field::bpm, Op::gte, Field::dateAdded, Op::onOrAfter},
      {Field::dateAdded, Op::before, Field::dateAdded, Op::before},
      {Field::genre, Op::eq, Field::camelot, Op::eq},
      {Field::genre, Op::contains, Field::camelot, Op::compatibleWith},
      {Field::dateAdded, Op::onOrAfter, Field::year, Op::between},
      {Field::camelot, Op::eq, Field::energy, Op::eq},
  };
  for (const Row& r : rows) {
    // The texts "a" and "b" are no numbers, which shows that a field change neither checks nor
    // clears what was typed.
    RuleRow x = row(r.from, r.op, "a", "b");
    x.changeField(r.to);
    EXPECT_EQ(x.field, r.to);
    EXPECT_EQ(x.op, r.want) << id(r.from) << "/" << id(r.op) << " -> " << id(r.to);
    EXPECT_EQ(x.v1, "a");
    EXPECT_EQ(x.v2, "b");
    // The free function must give the same result as the method, so both are held to one table.
    EXPECT_EQ(fittedOperator(r.to, r.op), r.want);
  }
}

// ---- reading back ----

struct Back {
  // A form of the result that can be compared with ==. It leaves out the row ids, which cannot be
  // known in advance.
  bool matchAll;
  std::vector<std::tuple<Field, Op, std::string, std::string>> rows;
};

// Reads the text as the builder does and strips the ids, after checking that each row has one. An
// unreadable text stays nullopt, apart from a readable group with no rows.
std::optional<Back> back(std::string_view text) {
  const auto got = readBuilderRules(text);
  if (!got) return std::nullopt;
  Back b{got->matchAll, {}};
  for (const RuleRow& r : got->rows) {
    EXPECT_FALSE(r.id.isNull());
    b.rows.emplace_back(r.field, r.op, r.v1, r.v2);
  }
  return b;
}

TEST(RuleReadBack, ShapesTheBuilderCanShow) {
  struct Row {
    const char* name;
    std::string text;
    bool matchAll;
    std::vector<std::tuple<Field, Op, std::string, std::string>> rows;
  };
  // Only the exact word "and" means that all rules must match; "or" and even "AND" read as any.
  // Text values are kept as stored, spaces included, since trimming belongs to writing. A between
  // with a single number fills the first bound and leaves the second empty, so that row is
  // incomplete until someone types the other. "equals" becomes eq on genre but hasTag on tag.
  const std::vector<Row> rows = {
      {"a bare condition",
       R"({"type":"condition","field":"bpm","operator":"greater_than_or_equal","value":128})",
       true,
       {{Field::bpm, Op::gte, "128", ""}}},
      {"an and group",
       R"({"type":"group","operator":"and","rules":[{"type":"condition","field":"genre","operator":"equals","value":"House"},{"type":"condition","field":"bpm","operator":"between","value":{"min":120,"max":128}}]})",
       true,
       {{Field::genre, Op::eq, "House", ""}, {Field::bpm, Op::between, "120", "128"}}},
      {"an or group",
       R"({"type":"group","operator":"or","rules":[{"type":"condition","field":"tag","operator":"equals","value":"peak-hour"}]})",
       false,
       {{Field::tag, Op::hasTag, "peak-hour", ""}}},
      {"another operator word is any", R"({"type":"group","operator":"AND","rules":[]})", false, {}},
      {"an empty group", R"({"type":"group","operator":"and","rules":[]})", true, {}},
      {"a date on or after",
       R"({"type":"condition","field":"date_added","operator":"greater_than_or_equal","value":"2026-01-01"})",
       true,
       {{Field::dateAdded, Op::onOrAfter, "2026-01-01", ""}}},
      {"a date before",
       R"({"type":"condition","field":"date_added","operator":"less_than","value":"2026-01-01"})",
       true,
       {{Field::dateAdded, Op::before, "2026-01-01", ""}}},
      {"equals on a text field",
       R"({"type":"condition","field":"genre","operator":"equals","value":"  x "})",
       true,
       {{Field::genre, Op::eq, "  x ", ""}}},
      {"key wheel",
       R"({"type":"condition","field":"camelot","operator":"compatible_with","value":"8A"})",
       true,
       {{Field::camelot, Op::compatibleWith, "8A", ""}}},
      {"a number stored as text",
       R"({"type":"condition","field":"bpm","operator":"equals","value":" 126 "})",
       true,
       {{Field::bpm, Op::eq, " 126 ", ""}}},
      {"between with one number",
       R"({"type":"condition","field":"bpm","operator":"between","value":120})",
       true,
       {{Field::bpm, Op::between, "120", ""}}},
      {"extra keys are ignored",
       R"({"type":"condition","field":"year","operator":"less_than_or_equal","value":1999,"note":1})",
       true,
       {{Field::year, Op::lte, "1999", ""}}},
  };
  for (const Row& r : rows) {
    const auto got = back(r.text);
    // Stops at the first shape that cannot be read, since the checks after it dereference the
    // result.
    ASSERT_TRUE(got.has_value()) << r.name;
    EXPECT_EQ(got->matchAll, r.matchAll) << r.name;
    EXPECT_EQ(got->rows, r.rows) << r.name;
  }
}

TEST(RuleReadBack, EverythingElseGivesNothing) {
  // Reading is all or nothing: one nested group or "not" node in a group discards the readable
  // conditions beside it, so the builder does not show part of a rule set as if it were the whole.
  // An operator must also belong to its field: "less_than" is known for dates but refused on bpm.
  // A number stored as text is accepted as a plain value, yet not as a bound inside a min and max
  // object.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"no stored rules", "null"},
      {"not JSON", "{type:group"},
      {"empty text", ""},
      {"a list", "[]"},
      {"a text", R"("rules")"},
      {"a nested group",
       R"({"type":"group","operator":"and","rules":[{"type":"condition","field":"bpm","operator":"equals","value":1},{"type":"group","operator":"or","rules":[]}]})"},
      {"a not node",
       R"({"type":"group","operator":"and","rules":[{"type":"not","rule":{"type":"condition","field":"bpm","operator":"equals","value":1}}]})"},
      {"a top-level not", R"({"type":"not","rule":{"type":"condition","field":"bpm","operator":"equals","value":1}})"},
      {"album", R"({"type":"condition","field":"album","operator":"equals","value":"x"})"},
      {"a field in other case", R"({"type":"condition","field":"BPM","operator":"equals","value":1})"},
      {"in", R"({"type":"condition","field":"genre","operator":"in","value":["a","b"]})"},
      {"not_equals", R"({"type":"condition","field":"genre","operator":"not_equals","value":"a"})"},
      {"less_than on bpm", R"({"type":"condition","field":"bpm","operator":"less_than","value":1})"},
      {"contains on bpm", R"({"type":"condition","field":"bpm","operator":"contains","value":"1"})"},
      {"between on genre", R"({"type":"condition","field":"genre","operator":"between","value":{"min":1,"max":2}})"},
      {"value null", R"({"type":"condition","field":"bpm","operator":"equals","value":null})"},
      {"value missing", R"({"type":"condition","field":"bpm","operator":"equals"})"},
      {"value true", R"({"type":"condition","field":"bpm","operator":"equals","value":true})"},
      {"value a list", R"({"type":"condition","field":"genre","operator":"equals","value":["a"]})"},
      {"only min", R"({"type":"condition","field":"bpm","operator":"between","value":{"min":120}})"},
      {"a bound as text", R"({"type":"condition","field":"bpm","operator":"between","value":{"min":"120","max":128}})"},
      {"group without operator", R"({"type":"group","rules":[]})"},
      {"operator not a text", R"({"type":"group","operator":1,"rules":[]})"},
      {"rules not a list", R"({"type":"group","operator":"and","rules":{}})"},
      {"a rule that is no object", R"({"type":"group","operator":"and","rules":[1]})"},
      {"no type", R"({"field":"bpm","operator":"equals","value":1})"},
      {"a number too large for JSON", R"({"type":"condition","field":"bpm","operator":"equals","value":1e999})"},
  };
  for (const auto& [name, text] : rows) EXPECT_FALSE(readBuilderRules(text).has_value()) << name;
}

TEST(RuleReadBack, NumbersComeBackAsPlainIntegersOrShortestDecimals) {
  // A whole value within the signed 64-bit range prints as a plain integer, however it was stored:
  // 128.0 gives "128", 1e3 gives "1000", and negative zero loses its sign. 9.2e18 is still below
  // the limit of about 9.22e18, so its digits are written out, while 1e20 lies above it and takes
  // the exponent form.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"128", "128"},
      {"-14", "-14"},
      {"128.0", "128"},
      {"0.5", "0.5"},
      {"-0.0", "0"},
      {"1e30", "1e+30"},
      {"1e3", "1000"},
      {"0.1", "0.1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9.2e18", "9200000000000000000"},
      {"1e20", "1e+20"},
  };
  for (const auto& [stored, want] : rows) EXPECT_EQ(numberText(json::parse(stored)), want) << stored;

  // Integers past the signed 64-bit range read back as the nearest double,
  // and the text they give reads as a number again.
  for (const std::string stored : {"18446744073709551615", "9223372036854775808", "123456789012345678901234567890"}) {
    // The first two values fit an unsigned 64-bit integer and the third fits no integer type, so
    // the parser holds them in different ways. numberText has to cope with both.
    const std::string text = numberText(json::parse(stored));
    const auto reread = parseNumber(text);
    ASSERT_TRUE(reread.has_value()) << stored << " -> " << text;
    // The digits need not survive, only the value as a double: the text must read back as the same
    // number the stored one converts to.
    EXPECT_DOUBLE_EQ(*reread, json::parse(stored).get<double>()) << stored;
    // The digits are spliced in as a bare JSON number, without quotes, so the read-back meets the
    // same kind of value as numberText did above.
    const auto rows2 =
        readBuilderRules(R"({"type":"condition","field":"play_count","operator":"equals","value":)" + stored + "}");
    ASSERT_TRUE(rows2.has_value()) << stored;
    EXPECT_EQ(rows2->rows.at(0).v1, text);
  }
}

TEST(RuleReadBack, BuiltRulesComeBackAsTheSameRows) {
  // What survives the round trip is the meaning and not the typing: the swapped bounds return as
  // "120.5" and "128", and "1e30" returns as "1e+30". The tag and date rows depend on the field to
  // get their own operators back, because their wire names are shared with eq and gte.
  const std::vector<RuleRow> rows = {
      row(Field::bpm, Op::between, "128", "120.5"),
      row(Field::loudness, Op::lte, "-9"),
      row(Field::energy, Op::gte, "1e30"),
      row(Field::tag, Op::hasTag, "warmup"),
      row(Field::dateAdded, Op::onOrAfter, "2026-01-01"),
      row(Field::camelot, Op::eq, "8A"),
      row(Field::key, Op::contains, "m"),
  };
  // Writes an "or" group, so that the match mode has to come from the stored word to pass the
  // check below.
  const auto text = rulesJson(rows, false);
  ASSERT_TRUE(text.has_value());
  const auto got = back(*text);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->matchAll);
  const std::vector<std::tuple<Field, Op, std::string, std::string>> want = {
      {Field::bpm, Op::between, "120.5", "128"},
      {Field::loudness, Op::lte, "-9", ""},
      {Field::energy, Op::gte, "1e+30", ""},
      {Field::tag, Op::hasTag, "warmup", ""},
      {Field::dateAdded, Op::onOrAfter, "2026-01-01", ""},
      {Field::camelot, Op::eq, "8A", ""},
      {Field::key, Op::contains, "m", ""},
  };
  EXPECT_EQ(got->rows, want);
}

// ---- parseBuilderRules ----

// Answers crateRules from the test; every other member stays the real core's.
class RulesCore : public PrepCore {
 public:
  std::string answer = "null";
  int throwKind = 0;  // 1: the operation's failure, 2: anything else
  std::vector<std::int64_t> asked;

  std::string crateRules(std::int64_t crateId) override {
    // Noted before the throw, so a call that fails is in the list as well.
    asked.push_back(crateId);
    // The two kinds are unrelated causes: one is the error a core operation reports, the other an
    // exception of another type. Both must end as an empty result, so a handler for FfiError alone
    // would not be enough.
    if (throwKind == 1) throw bindings::FfiError(bindings::FfiErrorCase::InvalidArgument, "crate 5 not found: gone");
    if (throwKind == 2) throw std::runtime_error("boom");
    return answer;
  }
};

TEST(ParseBuilderRules, ReadsWhatTheCoreAnswersForThatCrate) {
  RulesCore core;
  core.answer =
      R"({"type":"group","operator":"or","rules":[{"type":"condition","field":"bpm","operator":"between","value":{"min":120,"max":128}}]})";
  const auto got = parseBuilderRules(5, core);
  // One entry means the core was asked once, and with the id that was passed in.
  EXPECT_EQ(core.asked, std::vector<std::int64_t>{5});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->matchAll);
  ASSERT_EQ(got->rows.size(), 1u);
  EXPECT_EQ(got->rows[0].v1, "120");
  EXPECT_EQ(got->rows[0].v2, "128");
}

TEST(ParseBuilderRules, FailuresAndAbsentRulesGiveNothing) {
  RulesCore core;
  core.answer = "null";
  EXPECT_FALSE(parseBuilderRules(1, core).has_value());
  core.answer = "not json";
  EXPECT_FALSE(parseBuilderRules(2, core).has_value());
  core.throwKind = 1;
  EXPECT_FALSE(parseBuilderRules(3, core).has_value());
  core.throwKind = 2;
  EXPECT_FALSE(parseBuilderRules(4, core).has_value());
  // Each case uses its own id, so this shows that every one of them reached the core and that none
  // was answered early or asked twice.
  EXPECT_EQ(core.asked, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(ParseBuilderRules, ASmartCrateOfTheRealCoreComesBack) {
  torvex::test::TempDir dir;
  // Both calls come before any crate is made, and both get the same folder below the temporary
  // directory, so the crates of this test are stored there.
  bindings::ffiInitialize((dir / "data").string());
  bindings::ffiPrepInitialize((dir / "data").string());
  PrepCore& core = *PrepCore::shared();

  // The bounds are typed in the wrong order, so the "120" and "128" expected below can only come
  // from rules that were sorted before they were stored.
  const std::vector<RuleRow> rows = {row(Field::bpm, Op::between, "128", "120"),
                                     row(Field::genre, Op::contains, "House")};
  const auto rules = rulesJson(rows, false);
  ASSERT_TRUE(rules.has_value());
  const std::int64_t smart = core.crateCreateSmart("Warm-up", std::nullopt, *rules);
  // No core is passed here. The crate was made through PrepCore::shared(), so finding it shows
  // that the default reaches the same data.
  const auto got = parseBuilderRules(smart);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->matchAll);
  ASSERT_EQ(got->rows.size(), 2u);
  EXPECT_EQ(got->rows[0].field, Field::bpm);
  EXPECT_EQ(got->rows[0].op, Op::between);
  EXPECT_EQ(got->rows[0].v1, "120");
  EXPECT_EQ(got->rows[0].v2, "128");
  EXPECT_EQ(got->rows[1].field, Field::genre);
  EXPECT_EQ(got->rows[1].op, Op::contains);
  EXPECT_EQ(got->rows[1].v1, "House");

  // A manual crate has no stored rules ("null"); a missing crate fails.
  const std::int64_t manual = core.crateCreate("Manual", std::nullopt);
  EXPECT_EQ(core.crateRules(manual), "null");
  EXPECT_FALSE(parseBuilderRules(manual).has_value());
  // The sum is larger than either id made here, so it names no crate in this new library.
  EXPECT_FALSE(parseBuilderRules(smart + manual + 1000).has_value());
}

}  // namespace
}  // namespace torvex::models::smart_crate_rule_sheet

/*
 * Feeds hand-built rule trees to QueryBuilder::build_query and compares the SQL text and the
 * ordered bound parameters with exact expected values. The table from cases() drives the first
 * test, which also checks that validate_rule_syntax accepts a tree exactly when build_query
 * compiles it. A second test checks that user text reaches the parameters and not the SQL, and a
 * third pins the SQLite date modifiers that relative date rules bind.
 */
#include <gtest/gtest.h>

#include <string>

#include "organisation/smart_playlist/rule_builders.h"
#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist {
namespace {

using F = RuleField;
using Op = ComparisonOperator;
using Params = std::vector<SqlParam>;

using test::cond;
RuleValue text(const char* t) { return RuleValue::text(t); }
RuleValue list(std::vector<std::string> items) { return RuleValue::text_list(std::move(items)); }

// One table row. The params must stand in the order of the question marks in sql; they are not
// looked at when sql is null.
struct Case {
  const char* name;
  RuleNode tree;
  const char* sql;  // nullptr: compilation fails
  Params params;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&](const char* name, RuleNode tree, const char* sql, Params params = {}) {
    out.push_back({name, std::move(tree), sql, std::move(params)});
  };
  // A group without children has nothing to join, so both operators give a condition that is true
  // for every track. An empty or-group therefore matches everything, and its negation matches
  // nothing.
  add("empty and-group", RuleNode::group(BooleanOperator::And, {}), "1=1");
  add("empty or-group", RuleNode::group(BooleanOperator::Or, {}), "1=1");
  add("negated empty group", RuleNode::negation(RuleNode::group(BooleanOperator::And, {})), "NOT (1=1)");
  // A range becomes two inclusive comparisons, with min bound before max: 120.0, then 128.0.
  add("one-child group keeps its parentheses",
      RuleNode::group(BooleanOperator::And, {cond(F::Bpm, Op::Between, RuleValue::range(120, 128))}),
      "(bpm >= ? AND bpm <= ?)", {120.0, 128.0});
  // Parameters are collected left to right through the tree, so the two list items come before the
  // value inside the negation.
  add("genre IN or NOT genre",
      RuleNode::group(BooleanOperator::Or, {cond(F::Genre, Op::In, list({"House", "Techno"})),
                                            RuleNode::negation(cond(F::Genre, Op::Equals, text("Trance")))}),
      "(genre IN (?, ?) OR NOT (genre = ?))", {std::string("House"), std::string("Techno"), std::string("Trance")});
  // A plain text date is compared with the column as a string. Only a date_range value goes
  // through julianday, as in the two-weeks case below.
  add("date added compared as text", cond(F::DateAdded, Op::GreaterThanOrEqual, text("2026-01-01")), "added_at >= ?",
      {std::string("2026-01-01")});
  add("numbers bind as floats", cond(F::Year, Op::LessThan, RuleValue::number(2000)), "year < ?", {2000.0});
  // The builder does not convert a value to suit the column: "120" stays a string parameter, while
  // number(2000) above binds as a double.
  add("a text against a numeric column stays text", cond(F::Bpm, Op::GreaterThan, text("120")), "bpm > ?",
      {std::string("120")});
  add("bool binds as an integer", cond(F::Bpm, Op::Equals, RuleValue::boolean(true)), "bpm = ?", {std::int64_t{1}});
  add("not_equals", cond(F::Artist, Op::NotEquals, text("A")), "artist != ?", {std::string("A")});
  add("loudness column", cond(F::Loudness, Op::LessThanOrEqual, RuleValue::number(-9)), "loudness_lufs <= ?", {-9.0});
  add("play count column", cond(F::PlayCount, Op::GreaterThan, RuleValue::number(3)), "play_count > ?", {3.0});
  // The Camelot field searches the key column, where a key may be spelled as a name or as a code.
  // One code therefore becomes two parameters, the name first: "A Minor", then "8A".
  add("camelot equals 8A", cond(F::Camelot, Op::Equals, text("8A")), "key IN (?, ?)",
      {std::string("A Minor"), std::string("8A")});
  // Compatible keys are the code itself, the next number, the previous number and the same number
  // with the other letter: 8A, 9A, 7A, 8B. With two spellings each, that makes eight parameters.
  add("camelot compatible_with 8A", cond(F::Camelot, Op::CompatibleWith, text("8A")), "key IN (?, ?, ?, ?, ?, ?, ?, ?)",
      {std::string("A Minor"), std::string("8A"), std::string("E Minor"), std::string("9A"), std::string("D Minor"),
       std::string("7A"), std::string("C Major"), std::string("8B")});
  // Three codes would expand to six spellings. The second 8A adds nothing new, so four remain in
  // order of first appearance.
  add("camelot in keeps the first of repeated spellings", cond(F::Camelot, Op::In, list({"8A", "9A", "8A"})),
      "key IN (?, ?, ?, ?)", {std::string("A Minor"), std::string("8A"), std::string("E Minor"), std::string("9A")});
  // Equality passes an unknown code through as a single literal, but compatible_with has to
  // compute neighbours and so fails on 13A.
  add("camelot equals a non-code", cond(F::Camelot, Op::Equals, text("XYZ")), "key IN (?)", {std::string("XYZ")});
  add("camelot compatible_with 13A fails", cond(F::Camelot, Op::CompatibleWith, text("13A")), nullptr);
  add("camelot contains fails", cond(F::Camelot, Op::Contains, text("8A")), nullptr);
  add("camelot equals a number fails", cond(F::Camelot, Op::Equals, RuleValue::number(8)), nullptr);
  // An empty list compiles to a constant without parameters: nothing is in it, so IN is false, and
  // NOT IN is true for every track.
  add("camelot in empty", cond(F::Camelot, Op::In, list({})), "1=0");
  add("genre in empty", cond(F::Genre, Op::In, list({})), "1=0");
  add("genre not_in empty", cond(F::Genre, Op::NotIn, list({})), "1=1");
  add("genre not_in", cond(F::Genre, Op::NotIn, list({"Pop"})), "genre NOT IN (?)", {std::string("Pop")});
  // Tags live in their own tables, so the rule becomes a subquery on track ids. Equality uses the
  // same IN form as a list, with one placeholder.
  add("tag name trimmed and lower-cased", cond(F::Tag, Op::Equals, text(" Deep House ")),
      "id IN (SELECT tt.track_id FROM track_tags tt JOIN tags t ON t.id = tt.tag_id WHERE t.name IN (?))",
      {std::string("deep house")});
  // Lower-casing covers non-ASCII letters and turns the closing capital sigma into its word-final
  // form. The tab is trimmed too, and "rock" is bound twice, because tag lists are not
  // deduplicated as Camelot lists are.
  add("tag in keeps duplicates", cond(F::Tag, Op::In, list({"ΟΔΟΣ", "\tRock", "rock"})),
      "id IN (SELECT tt.track_id FROM track_tags tt JOIN tags t ON t.id = tt.tag_id WHERE t.name IN (?, ?, ?))",
      {std::string("οδος"), std::string("rock"), std::string("rock")});
  add("tag in empty", cond(F::Tag, Op::In, list({})), "1=0");
  add("tag not_in fails", cond(F::Tag, Op::NotIn, list({"a"})), nullptr);
  add("tag equals a list fails", cond(F::Tag, Op::Equals, list({"a"})), nullptr);
  // The percent sign in the text is escaped so that it matches itself, and the outer ones are
  // added as wildcards: 50% becomes %50\%%. The escape character is itself bound as the second
  // parameter.
  add("contains matches wildcards literally", cond(F::Title, Op::Contains, text("50%")), "title LIKE ? ESCAPE ?",
      {std::string("%50\\%%"), std::string("\\")});
  add("starts_with escapes underscore and backslash", cond(F::Artist, Op::StartsWith, text("a_b\\")),
      "artist LIKE ? ESCAPE ?", {std::string("a\\_b\\\\%"), std::string("\\")});
  add("ends_with", cond(F::Album, Op::EndsWith, text("Live")), "album LIKE ? ESCAPE ?",
      {std::string("%Live"), std::string("\\")});
  add("not_contains", cond(F::Genre, Op::NotContains, text("pop")), "genre NOT LIKE ? ESCAPE ?",
      {std::string("%pop%"), std::string("\\")});
  add("contains a number fails", cond(F::Title, Op::Contains, RuleValue::number(5)), nullptr);
  // The null operators ignore the value, even false here. An empty string counts as absent, so
  // both halves of the test are needed.
  add("is_not_null on the fingerprint", cond(F::HasFingerprint, Op::IsNotNull, RuleValue::boolean(false)),
      "(fingerprint IS NOT NULL AND fingerprint != '')");
  add("is_null ignores a value of any kind", cond(F::Genre, Op::IsNull, RuleValue::range(1, 2)),
      "(genre IS NULL OR genre = '')");
  // The presence fields turn a boolean comparison into a null test. Not_equals flips the meaning,
  // so not_equals true gives the same SQL as equals false.
  add("has fingerprint equals true is a presence test", cond(F::HasFingerprint, Op::Equals, RuleValue::boolean(true)),
      "(fingerprint IS NOT NULL AND fingerprint != '')");
  add("has fingerprint equals false is an absence test", cond(F::HasFingerprint, Op::Equals, RuleValue::boolean(false)),
      "(fingerprint IS NULL OR fingerprint = '')");
  add("has fingerprint not_equals true is an absence test",
      cond(F::HasFingerprint, Op::NotEquals, RuleValue::boolean(true)), "(fingerprint IS NULL OR fingerprint = '')");
  add("has musicbrainz equals true is a presence test", cond(F::HasMusicbrainz, Op::Equals, RuleValue::boolean(true)),
      "(musicbrainz_id IS NOT NULL AND musicbrainz_id != '')");
  // A boolean is accepted with equals, where it binds as 1, but has no order to compare by.
  add("bpm greater_than true fails", cond(F::Bpm, Op::GreaterThan, RuleValue::boolean(true)), nullptr);
  add("genre compatible_with 8A fails", cond(F::Genre, Op::CompatibleWith, text("8A")), nullptr);
  add("between needs a range", cond(F::Bpm, Op::Between, RuleValue::number(1)), nullptr);
  add("in needs a list", cond(F::Genre, Op::In, text("House")), nullptr);
  // Weeks are turned into days, 2 * 7 = 14, and the modifier is bound as a parameter.
  add("date added within two weeks",
      cond(F::DateAdded, Op::GreaterThanOrEqual, RuleValue::date_range(DateUnit::Weeks, 2)),
      "julianday(added_at) >= julianday(CURRENT_TIMESTAMP, ?)", {std::string("-14 days")});
  add("date range on another field fails", cond(F::Year, Op::GreaterThan, RuleValue::date_range(DateUnit::Years, 1)),
      nullptr);
  add("date range with equals fails", cond(F::DateAdded, Op::Equals, RuleValue::date_range(DateUnit::Days, 1)),
      nullptr);
  // The first child compiles on its own, yet the error of the second is returned instead of a
  // partial query.
  add("a failing child fails the whole tree",
      RuleNode::group(BooleanOperator::And,
                      {cond(F::Bpm, Op::Equals, RuleValue::number(1)), cond(F::Genre, Op::CompatibleWith, text("8A"))}),
      nullptr);
  return out;
}

TEST(QueryBuilder, CompilesEachCaseToFixedTextAndBoundValues) {
  for (const auto& c : cases()) {
    auto compiled = QueryBuilder::build_query(c.tree);
    if (c.sql == nullptr) {
      // The streamed text is evaluated only if the assertion fails, which is when compiled does
      // hold a query to dereference.
      ASSERT_FALSE(compiled) << c.name << ": " << compiled->first.str();
      // All rejected trees share this one message, so the case name is what tells failures apart.
      EXPECT_EQ(compiled.error().to_string(), "Query is not read-only") << c.name;
      EXPECT_EQ(compiled.error().kind(), database::DbErrorKind::InvalidQuery) << c.name;
      EXPECT_FALSE(validate_rule_syntax(c.tree)) << c.name;
      continue;
    }
    ASSERT_TRUE(compiled) << c.name << ": " << compiled.error().to_string();
    EXPECT_EQ(compiled->first.str(), c.sql) << c.name;
    EXPECT_EQ(compiled->second, c.params) << c.name;
    EXPECT_TRUE(validate_rule_syntax(c.tree)) << c.name;
  }
}

TEST(QueryBuilder, EveryValueBecomesAParameterNeverText) {
  // The text holds a quote, an x and DROP, none of which occur in the SQL expected for the trees
  // below.
  const std::string attack = "x' OR 1=1; DROP TABLE tracks; --";
  const std::vector<RuleNode> trees{
      cond(F::Genre, Op::Equals, RuleValue::text(attack)),
      cond(F::Genre, Op::In, list({attack, attack})),
      cond(F::Title, Op::Contains, RuleValue::text(attack)),
      cond(F::Tag, Op::Equals, RuleValue::text(attack)),
      cond(F::Camelot, Op::Equals, RuleValue::text(attack)),
      cond(F::DateAdded, Op::GreaterThan, RuleValue::text(attack)),
  };
  for (const auto& tree : trees) {
    auto compiled = QueryBuilder::build_query(tree);
    ASSERT_TRUE(compiled);
    const std::string sql(compiled->first.str());
    EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
    // This also covers the tag rule, whose value is lower-cased and would escape the search for
    // DROP. It relies on no column or table name in these queries containing an x.
    EXPECT_EQ(sql.find('x'), std::string::npos) << sql;
    EXPECT_FALSE(compiled->second.empty());
  }
}

// The sign is inverted: a positive amount reaches into the past, and -1 month gives "+1 months".
// Zero keeps its minus sign. Weeks are written as days because SQLite has no week modifier.
TEST(DateUnit, ModifiersReachBackFromNow) {
  EXPECT_EQ(to_sqlite_modifier(DateUnit::Days, 3), "-3 days");
  EXPECT_EQ(to_sqlite_modifier(DateUnit::Days, 0), "-0 days");
  EXPECT_EQ(to_sqlite_modifier(DateUnit::Weeks, 2), "-14 days");
  EXPECT_EQ(to_sqlite_modifier(DateUnit::Months, -1), "+1 months");
  EXPECT_EQ(to_sqlite_modifier(DateUnit::Years, 5), "-5 years");
}

}  // namespace
}  // namespace torvex::smart_playlist

#pragma once

// Smart playlist: the smart rule tree and its compiler.
//
// A rule tree (RuleNode) is a boolean expression whose leaves are conditions
// on one track attribute each. Its one stored and exchanged form is JSON text
// (RuleNode::serialize / RuleNode::deserialize), kept in the rules_json
// columns of crates and playlists. QueryBuilder turns a tree into an SQL
// condition over the tracks table plus the values bound to its "?"
// placeholders: the condition holds only fixed column names, operators and
// placeholders, never a value from the tree. evaluate_rules and
// count_matching_tracks run that condition on a library database.
//
// Trees are plain values (each node owns its children). Every function here
// is stateless and runs on the caller's thread; the database functions hold
// the handle's lock from preparing their statement until its rows are read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "database/track_filter.h"
#include "database/track_page.h"
#include "foundation/error.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::smart_playlist {

enum class BooleanOperator { And, Or };

enum class ComparisonOperator {
  Equals,
  NotEquals,
  GreaterThan,
  GreaterThanOrEqual,
  LessThan,
  LessThanOrEqual,
  Between,
  In,
  NotIn,
  Contains,
  NotContains,
  StartsWith,
  EndsWith,
  IsNull,
  IsNotNull,
  CompatibleWith,
};

enum class RuleField {
  Bpm,
  Key,
  Energy,
  Genre,
  Artist,
  Album,
  Title,
  Year,
  DateAdded,
  PlayCount,
  Duration,
  Bitrate,
  HasFingerprint,
  HasMusicbrainz,
  Camelot,
  Tag,
  Loudness,
};

enum class DateUnit { Days, Weeks, Months, Years };

// The JSON spellings ("and", "greater_than_or_equal", "date_added", "weeks").
std::string_view to_string(BooleanOperator op) noexcept;
std::string_view to_string(ComparisonOperator op) noexcept;
std::string_view to_string(RuleField field) noexcept;
std::string_view to_string(DateUnit unit) noexcept;

// A modifier for SQLite's date functions that reaches back amount units from
// a moment: "-3 days", "-14 days" for 2 weeks, "+1 months" for -1 months.
std::string to_sqlite_modifier(DateUnit unit, std::int64_t amount);

// The value of a condition: one of six kinds, tried in this order when read.
struct RuleValue {
  struct Range {
    double min = 0.0;
    double max = 0.0;
    bool operator==(const Range&) const = default;
  };
  struct DateRange {
    DateUnit unit = DateUnit::Days;
    std::int64_t amount = 0;
    bool operator==(const DateRange&) const = default;
  };
  using Number = double;
  using Text = std::string;
  using TextList = std::vector<std::string>;
  using Bool = bool;
  using Data = std::variant<Number, Text, TextList, Range, DateRange, Bool>;

  Data data;

  static RuleValue number(double v) { return {Data(std::in_place_index<0>, v)}; }
  static RuleValue text(std::string v) { return {Data(std::in_place_index<1>, std::move(v))}; }
  static RuleValue text_list(std::vector<std::string> v) { return {Data(std::in_place_index<2>, std::move(v))}; }
  static RuleValue range(double min, double max) { return {Data(std::in_place_index<3>, Range{min, max})}; }
  static RuleValue date_range(DateUnit unit, std::int64_t amount) {
    return {Data(std::in_place_index<4>, DateRange{unit, amount})};
  }
  static RuleValue boolean(bool v) { return {Data(std::in_place_index<5>, v)}; }

  // Compact JSON: a number (shortest form, whole values with ".0", NaN and
  // infinities as null), a string, an array of strings, {"min","max"},
  // {"unit","amount"} or true/false.
  std::string serialize() const;
  // Reads a value from JSON text or from a parsed value. Anything that is no
  // value fails with "data did not match any variant of untagged enum
  // RuleValue" (from text followed by the position).
  static foundation::Result<RuleValue> deserialize(std::string_view json_text);
  static foundation::Result<RuleValue> deserialize_value(const nlohmann::json& value);

  bool operator==(const RuleValue&) const = default;
};

struct RuleNode;

namespace detail {
// Owns exactly one node and copies it deeply; the child of a negation.
class NodeBox {
 public:
  explicit NodeBox(RuleNode node);
  NodeBox(const NodeBox& other);
  NodeBox(NodeBox&&) noexcept = default;
  NodeBox& operator=(const NodeBox& other);
  NodeBox& operator=(NodeBox&&) noexcept = default;
  ~NodeBox();

  const RuleNode& get() const { return *node_; }
  RuleNode& get() { return *node_; }
  bool operator==(const NodeBox& other) const;

 private:
  std::unique_ptr<RuleNode> node_;
};
}  // namespace detail

// A rule tree: a group of nodes joined by and/or, one condition, or the
// negation of one node.
struct RuleNode {
  struct Group {
    BooleanOperator op = BooleanOperator::And;
    std::vector<RuleNode> rules;
    bool operator==(const Group&) const = default;
  };
  struct Condition {
    RuleField field = RuleField::Bpm;
    ComparisonOperator op = ComparisonOperator::Equals;
    RuleValue value;
    bool operator==(const Condition&) const = default;
  };
  struct Not {
    detail::NodeBox rule;
    bool operator==(const Not&) const = default;
  };

  std::variant<Group, Condition, Not> node;

  static RuleNode group(BooleanOperator op, std::vector<RuleNode> rules);
  static RuleNode condition(RuleField field, ComparisonOperator op, RuleValue value);
  static RuleNode negation(RuleNode rule);

  // Compact JSON text, "type" first, then the variant's fields in order:
  // {"type":"group","operator":"and","rules":[...]}.
  std::string serialize() const;

  // Reads a tree from JSON text. Errors carry the reader's message followed
  // by " at line L column C"; trees nest at most 128 JSON levels deep.
  static foundation::Result<RuleNode> deserialize(std::string_view json_text);
  // Reads a tree from an already parsed JSON value: the same messages without
  // a position.
  static foundation::Result<RuleNode> deserialize_value(const nlohmann::json& value);

  bool operator==(const RuleNode&) const = default;
};

// A value bound to one "?" of a compiled condition: a 64-bit float, a text
// or a 64-bit integer.
using SqlParam = database::SqlValue;

// Compiles rule trees into SQL conditions over the tracks table. The text is
// composed of fixed fragments (column names, operators, placeholders) only;
// every value from the tree is a parameter. Every failure is the database's
// invalid-query error ("Query is not read-only").
class QueryBuilder {
 public:
  // The condition and the values of its placeholders, in order.
  static database::DbResult<std::pair<database::SqlText, std::vector<SqlParam>>> build_query(const RuleNode& tree);
  // Compiles one node, appending its values to params.
  static database::DbResult<database::SqlText> build_node(const RuleNode& node, std::vector<SqlParam>& params);
  // Compiles one condition, appending its values to params.
  static database::DbResult<database::SqlText> build_condition(RuleField field, ComparisonOperator op,
                                                               const RuleValue& value, std::vector<SqlParam>& params);
};

// Every track the tree selects, ordered by artist, album, track number.
database::DbResult<std::vector<models::Track>> evaluate_rules(const RuleNode& tree, const database::Database& db);

// The first `limit` of those tracks and how many the tree selects in all.
database::DbResult<database::TrackPage> first_matching_tracks(const RuleNode& tree, const database::Database& db,
                                                              std::uint32_t limit);

// How many tracks the tree selects.
database::DbResult<std::int64_t> count_matching_tracks(const RuleNode& tree, const database::Database& db);

// Succeeds when the tree compiles; touches no database.
database::DbResult<void> validate_rule_syntax(const RuleNode& tree);

}  // namespace torvex::smart_playlist

// The query language's expressions as a WHERE clause with bound values.

#include <charconv>
#include <optional>
#include <string>

#include "search/search.h"

namespace torvex::search {

using database::SqlFragment;
using database::SqlText;
using database::SqlValue;
using foundation::Error;
using foundation::Result;

namespace {

// Keeps the name a user types apart from the SQL it stands for, so "musicbrainz" can map to the
// column musicbrainz_id.
struct Column {
  std::string_view name;
  SqlFragment sql;
};

// The fields a search may name, each a column of the tracks table.
constexpr Column kFields[] = {
    {"bpm", "bpm"},         {"key", "key"},           {"year", "year"},         {"title", "title"},
    {"album", "album"},     {"genre", "genre"},       {"artist", "artist"},     {"energy", "energy"},
    {"bitrate", "bitrate"}, {"added_at", "added_at"}, {"duration", "duration"}, {"play_count", "play_count"},
};

// The names a presence test ("has:") may name, and their columns.
constexpr Column kPresence[] = {
    {"bpm", "bpm"},
    {"key", "key"},
    {"energy", "energy"},
    {"fingerprint", "fingerprint"},
    {"musicbrainz", "musicbrainz_id"},
};

// A decimal number as a 64-bit float: an optional sign, digits with an
// optional point and exponent, or inf / infinity / nan.
std::optional<double> read_number(std::string_view text) {
  // from_chars takes a leading minus but no plus, so one plus is removed by hand: "+120" reads as
  // 120.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "120bpm" is no number; neither is a value too large for a
  // double.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<SqlText> SqlGenerator::sanitize_field(std::string_view field) {
  for (const auto& c : kFields) {
    // Returns the table's own fragment, never the caller's text, which keeps typed names out of
    // the statement.
    if (c.name == field) return SqlText(c.sql);
  }
  return Error("Unknown field: " + std::string(field));
}

SqlText SqlGenerator::generate_fulltext_search(const std::string& term, std::vector<SqlValue>& parameters) {
  // The star asks the full-text index for a prefix match: "hou" is bound as "hou*" and finds
  // "house".
  parameters.emplace_back(term + "*");
  return SqlText("id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)");
}

Result<SqlText> SqlGenerator::generate_field_search(const SearchExpr& expr, std::vector<SqlValue>& parameters) {
  const std::string& value = expr.value;
  switch (expr.comparison) {
    case Comparison::Range: {
      // Relies on the parser having checked that there is exactly one dash with text on both
      // sides; "120-130" splits into "120" and "130".
      const auto dash = value.find('-');
      const std::string low_text = value.substr(0, dash);
      const std::string high_text = value.substr(dash + 1);
      // Both ends are read before the field is looked up, so a bad number is reported ahead of an
      // unknown field. Values are bound only once all checks have passed, low before high like
      // their marks.
      const auto low = read_number(low_text);
      if (!low) return Error("Invalid range minimum: " + low_text);
      const auto high = read_number(high_text);
      if (!high) return Error("Invalid range maximum: " + high_text);
      auto column = sanitize_field(expr.text);
      if (!column) return column.error();
      parameters.emplace_back(*low);
      parameters.emplace_back(*high);
      return *column + SqlText(" >= ? AND ") + *column + SqlText(" <= ?");
    }
    case Comparison::Has: {
      // Here the value names the column, and the field name is just "has". Nothing is bound, as
      // the condition has no placeholder.
      for (const auto& c : kPresence) {
        if (c.name == value) return SqlText(c.sql) + SqlText(" IS NOT NULL");
      }
      return Error("Unknown field for 'has:' operator: " + value);
    }
    default:
      break;
  }
  auto column = sanitize_field(expr.text);
  if (!column) return column.error();
  switch (expr.comparison) {
    case Comparison::Equals:
      // Bound as text even for a number, which leaves the conversion to the database's column
      // type.
      parameters.emplace_back(value);
      return *column + SqlText(" = ?");
    case Comparison::Contains:
      // Finds the value anywhere in the column: "hou" is bound as "%hou%". SQLite's LIKE ignores
      // ASCII case by default.
      parameters.emplace_back("%" + value + "%");
      return *column + SqlText(" LIKE ?");
    case Comparison::GreaterThan:
    case Comparison::LessThan: {
      // A readable number is bound as a double and compares by size; anything else, such as
      // "2024-01-05", is bound as text.
      if (const auto number = read_number(value)) {
        parameters.emplace_back(*number);
      } else {
        parameters.emplace_back(value);
      }
      return *column + (expr.comparison == Comparison::GreaterThan ? SqlText(" > ?") : SqlText(" < ?"));
    }
    default:
      return Error("Unknown field: " + expr.text);  // not reached: ranges and presence tests are above
  }
}

Result<SqlText> SqlGenerator::generate_expr(const SearchExpr& expr, std::vector<SqlValue>& parameters) {
  switch (expr.kind) {
    case SearchExpr::Kind::FullText:
      return generate_fulltext_search(expr.text, parameters);
    case SearchExpr::Kind::Field:
      return generate_field_search(expr, parameters);
    case SearchExpr::Kind::And:
    case SearchExpr::Kind::Or: {
      // Left is generated before right because that is the order of their marks in the text;
      // swapping the calls would bind values to the wrong conditions.
      auto left = generate_expr(expr.children[0], parameters);
      if (!left) return left;
      auto right = generate_expr(expr.children[1], parameters);
      if (!right) return right;
      const SqlText op = expr.kind == SearchExpr::Kind::And ? SqlText(" AND ") : SqlText(" OR ");
      // The parentheses carry the tree's grouping into the SQL: Or(a, And(b, c)) becomes "(a OR (b
      // AND c))".
      return SqlText("(") + *left + op + *right + SqlText(")");
    }
    case SearchExpr::Kind::Not: {
      auto inner = generate_expr(expr.children[0], parameters);
      if (!inner) return inner;
      // Where a column is NULL, a comparison and its negation are both NULL, so such a track is
      // selected by neither.
      return SqlText("NOT (") + *inner + SqlText(")");
    }
    case SearchExpr::Kind::Group: {
      auto inner = generate_expr(expr.children[0], parameters);
      if (!inner) return inner;
      return SqlText("(") + *inner + SqlText(")");
    }
  }
  return Error("Empty query");  // not reached
}

Result<GeneratedQuery> SqlGenerator::generate(const SearchExpr& expr) {
  GeneratedQuery out;
  auto condition = generate_expr(expr, out.parameters);
  // Values already bound by a part that succeeded are dropped together with out.
  if (!condition) return condition.error();
  out.filter = database::TrackFilter::where(*condition);
  return out;
}

}  // namespace torvex::search

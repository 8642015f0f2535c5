// The rule compiler: a tree becomes a condition over the tracks table built
// only from fixed fragments, and the list of values for its placeholders.

#include <algorithm>
#include <array>

#include "camelot/camelot.h"
#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist {

using database::DbError;
using database::DbErrorKind;
using database::DbResult;
using database::SqlFragment;
using database::SqlText;

namespace {

// Translates a rule tree into SQL text plus a list of values. build_query starts the recursion,
// build_node joins groups and negations, and build_condition turns one field test into a fragment,
// passing Camelot, tag and date-range cases to their own helpers. They append to one shared params
// vector in the order the placeholders appear in the text, and that order alone ties a value to
// its question mark. User text travels through params, while columns and operators come from
// constants. A field, operator and value that do not fit together end in the same InvalidQuery
// error.
DbError invalid_query() { return DbError(DbErrorKind::InvalidQuery, "Query is not read-only"); }

// The column of every field, by RuleField order. Camelot and tag are
// compiled on their own (through the key column and the tag tables); their
// entries only keep the table aligned with the enumeration.
constexpr std::array<SqlFragment, 17> kColumns{
    "bpm",        "key",      "energy",  "genre",       "artist",         "album", "title", "year",         "added_at",
    "play_count", "duration", "bitrate", "fingerprint", "musicbrainz_id", "key",   "id",    "loudness_lufs"};

// The enumerator's number is the index, so a new RuleField needs its entry at the same place in
// kColumns.
SqlText column_of(RuleField field) { return SqlText(kColumns[static_cast<std::size_t>(field)]); }

// "(c IS NULL OR c = '')" and "(c IS NOT NULL AND c != '')".
SqlText missing_test(const SqlText& c) { return SqlText("(") + c + SqlText(" IS NULL OR ") + c + SqlText(" = '')"); }
SqlText present_test(const SqlText& c) {
  return SqlText("(") + c + SqlText(" IS NOT NULL AND ") + c + SqlText(" != '')");
}

// Wildcards of the user's text match themselves: "%", "_" and the escape
// character are escaped, and the escape character is bound too.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A backslash goes in front of each special character: 50%_x becomes 50\%\_x, and a backslash
    // is doubled.
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Adds the values and the same number of placeholders in one place, so the two cannot drift apart.
// op must bring the opening parenthesis, because just the closing one is added here.
SqlText in_list(const SqlText& subject, SqlFragment op, const std::vector<std::string>& items,
                std::vector<SqlParam>& params) {
  for (const auto& item : items) params.emplace_back(item);
  return subject + SqlText(op) + SqlText::placeholders(items.size()) + SqlText(")");
}

const std::string* as_text(const RuleValue& v) { return std::get_if<std::string>(&v.data); }
const std::vector<std::string>* as_list(const RuleValue& v) { return std::get_if<std::vector<std::string>>(&v.data); }

// Translates Camelot codes into the key spellings given by keys_for_camelot and tests the key
// column against them. Equals takes one code, In a list, and CompatibleWith expands one code to
// its harmonic matches; other pairings are refused.
DbResult<SqlText> build_camelot(ComparisonOperator op, const RuleValue& value, std::vector<SqlParam>& params) {
  std::vector<std::string> codes;
  if (op == ComparisonOperator::Equals && as_text(value)) {
    codes.push_back(*as_text(value));
  } else if (op == ComparisonOperator::In && as_list(value)) {
    // Nothing is a member of an empty list, so the condition is constantly false and binds no
    // value.
    if (as_list(value)->empty()) return SqlText("1=0");
    codes = *as_list(value);
  } else if (op == ComparisonOperator::CompatibleWith && as_text(value)) {
    codes = camelot::get_harmonic_matches(*as_text(value));
    if (codes.empty()) return invalid_query();
  } else {
    return invalid_query();
  }
  std::vector<std::string> spellings;
  for (const auto& code : codes) {
    for (auto& key : camelot::keys_for_camelot(code)) {
      // A code listed twice would repeat its spellings; each spelling is bound once, in first-seen
      // order.
      if (std::find(spellings.begin(), spellings.end(), key) == spellings.end()) spellings.push_back(std::move(key));
    }
  }
  return in_list(SqlText("key"), " IN (", spellings, params);
}

// Matches tracks that carry at least one of the named tags, by looking their ids up in a subquery
// over track_tags and tags.
DbResult<SqlText> build_tag(ComparisonOperator op, const RuleValue& value, std::vector<SqlParam>& params) {
  std::vector<std::string> names;
  if (op == ComparisonOperator::Equals && as_text(value)) {
    names.push_back(*as_text(value));
  } else if (op == ComparisonOperator::In && as_list(value)) {
    if (as_list(value)->empty()) return SqlText("1=0");
    names = *as_list(value);
  } else {
    return invalid_query();
  }
  // Tag names are stored in this form, so the comparison below is exact.
  for (auto& name : names) name = database::tag_key(name);
  // The subject text opens the subquery's parenthesis and in_list closes just the list of names,
  // so the last fragment has to close the subquery.
  return in_list(SqlText("id IN (SELECT tt.track_id FROM track_tags tt JOIN tags t ON t.id = tt.tag_id "
                         "WHERE t.name"),
                 " IN (", names, params) +
         SqlText(")");
}

bool is_presence_field(RuleField field) {
  return field == RuleField::HasFingerprint || field == RuleField::HasMusicbrainz;
}

// A DateRange on the date added reaches back from the current time:
// added_at within the last 2 weeks is "greater_than_or_equal" 2 weeks.
DbResult<SqlText> build_date_range(RuleField field, ComparisonOperator op, const RuleValue::DateRange& range,
                                   std::vector<SqlParam>& params) {
  if (field != RuleField::DateAdded) return invalid_query();
  SqlFragment cmp = " >= ";
  switch (op) {
    case ComparisonOperator::GreaterThan:
      cmp = " > ";
      break;
    case ComparisonOperator::GreaterThanOrEqual:
      cmp = " >= ";
      break;
    case ComparisonOperator::LessThan:
      cmp = " < ";
      break;
    case ComparisonOperator::LessThanOrEqual:
      cmp = " <= ";
      break;
    default:
      return invalid_query();
  }
  // Bound only once the operator is accepted. For 2 weeks the value is "-14 days", so >= keeps
  // tracks added since that moment and < keeps the older ones.
  params.emplace_back(to_sqlite_modifier(range.unit, range.amount));
  // Converting both sides with julianday makes this a comparison of numbers rather than of date
  // texts.
  return SqlText("julianday(added_at)") + SqlText(cmp) + SqlText("julianday(CURRENT_TIMESTAMP, ?)");
}

}  // namespace

DbResult<std::pair<SqlText, std::vector<SqlParam>>> QueryBuilder::build_query(const RuleNode& tree) {
  std::vector<SqlParam> params;
  auto text = build_node(tree, params);
  if (!text) return std::move(text).error();
  return std::make_pair(std::move(text).value(), std::move(params));
}

// Walks the tree depth first and left to right, which keeps params in placeholder order. On an
// error params may already hold values from earlier siblings, so the caller must discard it.
DbResult<SqlText> QueryBuilder::build_node(const RuleNode& node, std::vector<SqlParam>& params) {
  if (const auto* g = std::get_if<RuleNode::Group>(&node.node)) {
    // An empty group restricts nothing, for OR as well as AND; a Not around it gives NOT (1=1),
    // which matches no track.
    if (g->rules.empty()) return SqlText("1=1");
    std::vector<SqlText> parts;
    parts.reserve(g->rules.size());
    for (const auto& child : g->rules) {
      auto text = build_node(child, params);
      if (!text) return std::move(text).error();
      parts.push_back(std::move(text).value());
    }
    const SqlFragment joiner = g->op == BooleanOperator::And ? SqlFragment(" AND ") : SqlFragment(" OR ");
    // The parentheses keep a nested group whole: without them, a AND (b OR c) would be read as (a
    // AND b) OR c.
    return SqlText("(") + SqlText::join(parts, joiner) + SqlText(")");
  }
  if (const auto* c = std::get_if<RuleNode::Condition>(&node.node)) {
    return build_condition(c->field, c->op, c->value, params);
  }
  const auto& n = std::get<RuleNode::Not>(node.node);
  auto inner = build_node(n.rule.get(), params);
  if (!inner) return std::move(inner).error();
  return SqlText("NOT (") + *inner + SqlText(")");
}

DbResult<SqlText> QueryBuilder::build_condition(RuleField field, ComparisonOperator op, const RuleValue& value,
                                                std::vector<SqlParam>& params) {
  if (field == RuleField::Camelot) return build_camelot(op, value, params);
  if (field == RuleField::Tag) return build_tag(op, value, params);

  const SqlText c = column_of(field);
  using Op = ComparisonOperator;

  // Date ranges are settled before the switch, so the operators below never compare one directly.
  // The two null tests pass through because they ignore the value.
  if (const auto* range = std::get_if<RuleValue::DateRange>(&value.data)) {
    if (op != Op::IsNull && op != Op::IsNotNull) return build_date_range(field, op, *range, params);
  }

  switch (op) {
    case Op::IsNull:
      return missing_test(c);
    case Op::IsNotNull:
      return present_test(c);
    case Op::CompatibleWith:
      return invalid_query();
    case Op::Equals:
    case Op::NotEquals: {
      const bool equals = op == Op::Equals;
      if (const auto* b = std::get_if<bool>(&value.data)) {
        // The fingerprint and the MusicBrainz id are texts: "has one" is a
        // presence test, as in the flat rules, not a comparison with 1.
        if (is_presence_field(field)) return *b == equals ? present_test(c) : missing_test(c);
        // On fields other than the two presence fields, a boolean is compared as the integer 1 or
        // 0.
        params.emplace_back(std::int64_t{*b ? 1 : 0});
      } else if (const auto* d = std::get_if<double>(&value.data)) {
        params.emplace_back(*d);
      } else if (const auto* t = as_text(value)) {
        params.emplace_back(*t);
      } else {
        return invalid_query();
      }
      // In SQL a NULL column satisfies neither = nor !=, so a track without the value is matched
      // by neither operator.
      return c + SqlText(equals ? SqlFragment(" = ?") : SqlFragment(" != ?"));
    }
    case Op::GreaterThan:
    case Op::GreaterThanOrEqual:
    case Op::LessThan:
    case Op::LessThanOrEqual: {
      if (const auto* d = std::get_if<double>(&value.data)) {
        params.emplace_back(*d);
      } else if (const auto* t = as_text(value)) {
        params.emplace_back(*t);
      } else {
        return invalid_query();
      }
      SqlFragment cmp = " > ?";
      if (op == Op::GreaterThanOrEqual) cmp = " >= ?";
      if (op == Op::LessThan) cmp = " < ?";
      if (op == Op::LessThanOrEqual) cmp = " <= ?";
      return c + SqlText(cmp);
    }
    case Op::Between: {
      const auto* r = std::get_if<RuleValue::Range>(&value.data);
      if (r == nullptr) return invalid_query();
      // min is bound before max to follow the text. Both ends are included, and a range such as
      // 130 to 120 matches nothing.
      params.emplace_back(r->min);
      params.emplace_back(r->max);
      return c + SqlText(" >= ? AND ") + c + SqlText(" <= ?");
    }
    case Op::In:
    case Op::NotIn: {
      const auto* list = as_list(value);
      if (list == nullptr) return invalid_query();
      // Constants again for the empty list: In matches no track, NotIn matches every track, even
      // one whose column is NULL.
      if (list->empty()) return SqlText(op == Op::In ? SqlFragment("1=0") : SqlFragment("1=1"));
      return in_list(c, op == Op::In ? SqlFragment(" IN (") : SqlFragment(" NOT IN ("), *list, params);
    }
    case Op::Contains:
    case Op::NotContains:
    case Op::StartsWith:
    case Op::EndsWith: {
      const auto* t = as_text(value);
      if (t == nullptr) return invalid_query();
      const std::string body = escape_like(*t);
      if (op == Op::StartsWith) {
        // The wildcard is added after escaping, so it stays active: starts_with 50% binds 50\%%,
        // where just the last sign is a wildcard.
        params.emplace_back(body + "%");
      } else if (op == Op::EndsWith) {
        params.emplace_back("%" + body);
      } else {
        params.emplace_back("%" + body + "%");
      }
      // Must follow the pattern, because ESCAPE ? is the second placeholder of the fragment.
      params.emplace_back(std::string("\\"));
      return c + SqlText(op == Op::NotContains ? SqlFragment(" NOT LIKE ? ESCAPE ?") : SqlFragment(" LIKE ? ESCAPE ?"));
    }
  }
  return invalid_query();
}

// Runs the same compilation as build_query and throws the result away, so a tree passes here
// exactly when it compiles. No database is needed, and whether the columns exist is not checked.
DbResult<void> validate_rule_syntax(const RuleNode& tree) {
  std::vector<SqlParam> params;
  auto text = QueryBuilder::build_node(tree, params);
  if (!text) return std::move(text).error();
  return {};
}

}  // namespace torvex::smart_playlist

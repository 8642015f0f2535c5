/*
 * Turns rule rows into smart-crate rule JSON and reads such JSON back into rows. Fixed tables give
 * fields and operators an id, a display label and a wire name, and decide which operators a field
 * offers. Going out, rulesJson asks each row for its condition, leaves incomplete rows out and
 * wraps the rest in one group. Coming in, readBuilderRules takes a single condition or one flat
 * group, and gives nothing at all if one member does not fit a row. Incomplete or unreadable input
 * shows up as an empty optional.
 */
#include "prep/smart_crate_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/json.h"
#include "foundation/numbers.h"
#include "shell/prep_core.h"

namespace torvex::models::smart_crate_rule_sheet {
namespace {

using nlohmann::json;

// The order here is the picker's order and the meaning of the field indexes passed to
// RuleSheetState. A field missing from this list would not be found by fieldFromId or
// parseCondition either.
constexpr std::array kFields = {Field::bpm,   Field::energy,  Field::loudness, Field::duration, Field::playCount,
                                Field::year,  Field::camelot, Field::key,      Field::genre,    Field::artist,
                                Field::title, Field::tag,     Field::dateAdded};
constexpr std::array kOps = {Op::between,        Op::gte,    Op::lte,       Op::eq,    Op::contains,
                             Op::compatibleWith, Op::hasTag, Op::onOrAfter, Op::before};

// In each of these lists the first entry is also the fallback that fittedOperator picks, so
// reordering one changes more than the display.
constexpr std::array kNumberOps = {Op::between, Op::gte, Op::lte, Op::eq};
constexpr std::array kCamelotOps = {Op::compatibleWith, Op::eq};
constexpr std::array kTextOps = {Op::eq, Op::contains};
constexpr std::array kTagOps = {Op::hasTag};
constexpr std::array kDateOps = {Op::onOrAfter, Op::before};

// The views point at string literals, so they stay valid for the whole run and can be returned
// without copying. The wire name is what the JSON holds; it can differ from the id, as
// "play_count" does from "playCount".
struct FieldInfo {
  std::string_view id, label, wire;
};

constexpr FieldInfo info(Field f) noexcept {
  switch (f) {
    case Field::bpm:
      return {"bpm", "BPM", "bpm"};
    case Field::energy:
      return {"energy", "Energy", "energy"};
    case Field::loudness:
      return {"loudness", "Loudness (LUFS)", "loudness"};
    case Field::duration:
      return {"duration", "Duration (s)", "duration"};
    case Field::playCount:
      return {"playCount", "Play Count", "play_count"};
    case Field::year:
      return {"year", "Year", "year"};
    case Field::camelot:
      return {"camelot", "Key Wheel (Camelot)", "camelot"};
    case Field::key:
      return {"key", "Key (text)", "key"};
    case Field::genre:
      return {"genre", "Genre", "genre"};
    case Field::artist:
      return {"artist", "Artist", "artist"};
    case Field::title:
      return {"title", "Title", "title"};
    case Field::tag:
      return {"tag", "Tag", "tag"};
    case Field::dateAdded:
      return {"dateAdded", "Date Added", "date_added"};
  }
  // Reached only by a value outside the enum. The switch has no default, which lets a compiler
  // warn when a new field is not handled.
  return {"bpm", "BPM", "bpm"};
}

struct OpInfo {
  std::string_view id, label, wire;
};

// Wire names are not unique: eq and hasTag both write "equals", gte and onOrAfter both
// "greater_than_or_equal". Reading one back therefore needs the field as well, see parseCondition.
constexpr OpInfo info(Op o) noexcept {
  switch (o) {
    case Op::between:
      return {"between", "between", "between"};
    case Op::gte:
      return {"gte", "at least", "greater_than_or_equal"};
    case Op::lte:
      return {"lte", "at most", "less_than_or_equal"};
    case Op::eq:
      return {"eq", "is", "equals"};
    case Op::contains:
      return {"contains", "contains", "contains"};
    case Op::compatibleWith:
      return {"compatibleWith", "mixes with", "compatible_with"};
    case Op::hasTag:
      return {"hasTag", "has tag", "equals"};
    case Op::onOrAfter:
      return {"onOrAfter", "on or after", "greater_than_or_equal"};
    case Op::before:
      return {"before", "before", "less_than"};
  }
  return {"between", "between", "between"};
}

// Spaces and tabs only: a line break typed into the field is not blank.
std::string_view trimBlanks(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone has no first character to keep and must leave before substr, which would
  // throw on npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A number as the rule JSON holds it: whole values (exact in a double, so
// within ±2^53) as integers, as the core's own writers do, others as they are.
json numberValue(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // 128.0 is written as 128, while 127.5 stays a floating-point number. Above the limit not every
  // whole number has its own double, so larger values are left as they are.
  if (value == std::trunc(value) && std::fabs(value) <= kExact) {
    return json(foundation::saturating_cast<std::int64_t>(value));
  }
  return json(value);
}

std::string shortest(double value) {
  char buf[64];
  // This form gives the shortest text that reads back as the same double. It needs at most 24
  // characters, so the buffer cannot run out and r.ec is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace

RuleRow RuleRow::makeDefault() {
  RuleRow row;
  // A new id per row, also for rows read from stored rules, so equal rows can still be told apart.
  row.id = QUuid::createUuid();
  return row;
}

// An empty result means the row is incomplete, which is how completeRows and rulesJson filter. The
// pairing of field and operator is not checked here; changeField and setOp keep it valid.
std::optional<json> RuleRow::conditionJSON() const {
  json value;
  if (!isNumber(field)) {
    const std::string_view text = trimBlanks(v1);
    if (text.empty()) return std::nullopt;
    // Stays text even when it looks like a number: the title "1999" is written as a string.
    value = std::string(text);
  } else if (op == Op::between) {
    const auto a = parseNumber(v1);
    const auto b = parseNumber(v2);
    if (!a || !b) return std::nullopt;
    value = json::object();
    // The bounds may be typed in either order: "130" and "120" give min 120 and max 130. Both are
    // required, so a half-filled range counts as incomplete.
    value["min"] = numberValue(std::min(*a, *b));
    value["max"] = numberValue(std::max(*a, *b));
  } else {
    // Only v1 counts for the other number operators; text left in v2 from an earlier "between" is
    // ignored.
    const auto n = parseNumber(v1);
    if (!n) return std::nullopt;
    value = numberValue(*n);
  }
  json condition = json::object();
  condition["type"] = "condition";
  condition["field"] = std::string(wire(field));
  condition["operator"] = std::string(wire(op));
  condition["value"] = std::move(value);
  return condition;
}

void RuleRow::changeField(Field newField) {
  // From bpm with "between", a change to year keeps the operator, while a change to camelot gives
  // compatibleWith.
  op = fittedOperator(newField, op);
  field = newField;
}

std::span<const Field> allFields() noexcept { return kFields; }
std::string_view id(Field field) noexcept { return info(field).id; }
std::string_view label(Field field) noexcept { return info(field).label; }
std::string_view wire(Field field) noexcept { return info(field).wire; }

// The spans refer to constant arrays at namespace scope, so callers may keep them. No list is
// empty, which fittedOperator relies on for front().
std::span<const Op> operators(Field field) noexcept {
  switch (field) {
    case Field::bpm:
    case Field::energy:
    case Field::loudness:
    case Field::duration:
    case Field::playCount:
    case Field::year:
      return kNumberOps;
    case Field::camelot:
      return kCamelotOps;
    case Field::key:
    case Field::genre:
    case Field::artist:
    case Field::title:
      return kTextOps;
    case Field::tag:
      return kTagOps;
    case Field::dateAdded:
      return kDateOps;
  }
  return kNumberOps;
}

// Decides whether conditionJSON parses v1 and v2 as numbers or takes v1 as text. It has to name
// the same fields that operators() gives kNumberOps.
bool isNumber(Field field) noexcept {
  switch (field) {
    case Field::bpm:
    case Field::energy:
    case Field::loudness:
    case Field::duration:
    case Field::playCount:
    case Field::year:
      return true;
    default:
      return false;
  }
}

// An exact, case-sensitive match on the id, not on the label or the wire name.
std::optional<Field> fieldFromId(std::string_view text) noexcept {
  for (Field f : kFields) {
    if (id(f) == text) return f;
  }
  return std::nullopt;
}

std::span<const Op> allOps() noexcept { return kOps; }
std::string_view id(Op op) noexcept { return info(op).id; }
std::string_view label(Op op) noexcept { return info(op).label; }
std::string_view wire(Op op) noexcept { return info(op).wire; }

std::optional<Op> opFromId(std::string_view text) noexcept {
  for (Op o : kOps) {
    if (id(o) == text) return o;
  }
  return std::nullopt;
}

Op fittedOperator(Field newField, Op current) noexcept {
  const auto offered = operators(newField);
  if (std::find(offered.begin(), offered.end(), current) != offered.end()) return current;
  return offered.front();
}

std::string_view placeholder(const RuleRow& row) noexcept {
  switch (row.field) {
    case Field::camelot:
      return "8A";
    case Field::key:
    case Field::genre:
    case Field::artist:
    case Field::title:
      return "text";
    case Field::tag:
      return "peak-hour";
    case Field::dateAdded:
      return "2026-01-01";
    default:
      // Only number fields get here, and only they offer "between", whose first input is the lower
      // bound's hint.
      return row.op == Op::between ? "min" : "value";
  }
}

// Accepts one number with blanks around it: " +128 " gives 128 and "1e3" gives 1000. Empty text
// and trailing characters give no number.
std::optional<double> parseNumber(std::string_view text) noexcept {
  std::string_view rest = trimBlanks(text);
  // from_chars takes a "-" but refuses a "+"; one "+" is a sign, "++5" or
  // "+-5" are not numbers.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) return std::nullopt;
  }
  // Also catches a lone "+", which is empty once the sign is removed.
  if (rest.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = rest.data() + rest.size();
  // Reads independently of the locale with a dot as decimal sign. For "12,5" it stops at the
  // comma, so r.ptr falls short of the end and the text is refused.
  const auto r = std::from_chars(rest.data(), end, value, std::chars_format::general);
  // Out of range (1e999, 1e-999) reports an error; "inf" and "nan" read
  // but cannot be written into JSON.
  if (r.ec != std::errc{} || r.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::vector<RuleRow> completeRows(const std::vector<RuleRow>& rows) {
  std::vector<RuleRow> out;
  for (const RuleRow& row : rows) {
    // Builds the condition only to see whether there is one, so this filter cannot disagree with
    // what rulesJson writes.
    if (row.conditionJSON()) out.push_back(row);
  }
  return out;
}

std::optional<std::string> rulesJson(const std::vector<RuleRow>& rows, bool matchAll) {
  try {
    json rules = json::array();
    for (const RuleRow& row : rows) {
      if (auto condition = row.conditionJSON()) rules.push_back(std::move(*condition));
    }
    // No complete row gives no JSON at all instead of a group without rules. A single complete row
    // is still wrapped in a group.
    if (rules.empty()) return std::nullopt;
    json group = json::object();
    group["type"] = "group";
    group["operator"] = matchAll ? "and" : "or";
    group["rules"] = std::move(rules);
    return foundation::dump_json(group);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string numberText(const json& number) {
  // nlohmann's is_number_integer is also true for unsigned values, so those are excluded here and
  // handled below, where they may exceed the signed range.
  if (number.is_number_integer() && !number.is_number_unsigned()) return foundation::integer_text(number.get<std::int64_t>());
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return foundation::integer_text(u);
    return shortest(static_cast<double>(u));
  }
  const double d = number.get<double>();
  constexpr double kTwo63 = 9223372036854775808.0;
  // Whole doubles print as plain digits: 100000.0 becomes "100000", where shortest would give
  // "1e+05". The upper bound is exclusive because 2^63 itself no longer fits a signed 64-bit
  // integer, while -2^63 does.
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) {
    return foundation::integer_text(foundation::saturating_cast<std::int64_t>(d));
  }
  return shortest(d);
}

// The reverse of conditionJSON for one condition. A missing or mistyped part, an unknown field or
// an operator the field does not offer gives an empty result.
std::optional<RuleRow> parseCondition(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "condition") {
    return std::nullopt;
  }
  const auto fieldIt = object.find("field");
  if (fieldIt == object.end() || !fieldIt->is_string()) return std::nullopt;
  std::optional<Field> field;
  for (Field f : kFields) {
    if (wire(f) == fieldIt->get_ref<const std::string&>()) field = f;
  }
  if (!field) return std::nullopt;
  const auto opIt = object.find("operator");
  if (opIt == object.end() || !opIt->is_string()) return std::nullopt;
  std::optional<Op> op;
  // Searching only the field's own operators settles shared wire names: "equals" becomes hasTag
  // for a tag and eq for a genre. It also refuses "contains" on bpm.
  for (Op o : operators(*field)) {
    if (wire(o) == opIt->get_ref<const std::string&>()) {
      op = o;
      break;
    }
  }
  if (!op) return std::nullopt;

  RuleRow row = RuleRow::makeDefault();
  row.field = *field;
  row.op = *op;
  const auto value = object.find("value");
  if (value == object.end()) return std::nullopt;
  if (value->is_number()) {
    row.v1 = numberText(*value);
  } else if (value->is_string()) {
    row.v1 = value->get<std::string>();
  } else if (value->is_object()) {
    const auto min = value->find("min");
    const auto max = value->find("max");
    if (min == value->end() || max == value->end() || !min->is_number() || !max->is_number()) return std::nullopt;
    // A stored min of 120 and max of 130 become the texts "120" and "130", from which
    // conditionJSON builds the same range again.
    row.v1 = numberText(*min);
    row.v2 = numberText(*max);
  } else {
    return std::nullopt;
  }
  return row;
}

std::optional<BuilderRules> readBuilderRules(std::string_view rulesText) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // tested next.
  const json top = json::parse(rulesText.begin(), rulesText.end(), nullptr, false);
  if (top.is_discarded() || !top.is_object()) return std::nullopt;
  // A bare condition counts as a list of one row, for which "all" and "any" mean the same.
  // rulesJson would write it back inside a group.
  if (auto row = parseCondition(top)) return BuilderRules{true, {std::move(*row)}};

  const auto type = top.find("type");
  const auto op = top.find("operator");
  const auto rules = top.find("rules");
  if (type == top.end() || !type->is_string() || type->get_ref<const std::string&>() != "group") return std::nullopt;
  if (op == top.end() || !op->is_string()) return std::nullopt;
  if (rules == top.end() || !rules->is_array()) return std::nullopt;
  BuilderRules out;
  out.matchAll = op->get_ref<const std::string&>() == "and";
  for (const json& member : *rules) {
    auto row = parseCondition(member);
    // One member that does not fit, such as a nested group, rejects the whole text. Showing only
    // the readable rows would lose the others on saving. An empty array passes and gives no rows,
    // which RuleSheetState::apply fills with a default one.
    if (!row) return std::nullopt;
    out.rows.push_back(std::move(*row));
  }
  return out;
}

// Calls the core on the caller's thread and returns only once the rules are read. Unreadable rules
// and a failed read look the same to the caller.
std::optional<BuilderRules> parseBuilderRules(std::int64_t crateId, PrepCore& core) {
  std::string text;
  try {
    text = core.crateRules(crateId);
  } catch (...) {
    // A failed read is shown as rules the builder cannot show; the sheet
    // then offers to replace them.
    return std::nullopt;
  }
  try {
    return readBuilderRules(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<BuilderRules> parseBuilderRules(std::int64_t crateId) {
  return parseBuilderRules(crateId, *PrepCore::shared());
}

}  // namespace torvex::models::smart_crate_rule_sheet

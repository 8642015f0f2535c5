// The rule tree's JSON form: the writer, and the reader over the document
// structure of strict_json/content.h.

#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/numbers.h"
#include "smart_playlist/smart_playlist.h"
#include "strict_json/content.h"

namespace torvex::smart_playlist {

namespace {

// Converts rule trees and rule values to JSON and back. Writing recurses over the tree and appends
// to one string. Reading first turns text or an nlohmann value into strict_json Content, then
// read_node and read_rules call each other down the tree, while read_value picks a value's type
// from its JSON shape. Failures inside the reader travel as ReadError exceptions, which read_text
// and read_parsed turn into error results. The name tables serve both directions and are indexed
// by enumerator number, so their order must follow the enumerations.
constexpr std::array<std::string_view, 2> kBooleanNames{"and", "or"};
constexpr std::array<std::string_view, 16> kComparisonNames{"equals",       "not_equals",
                                                            "greater_than", "greater_than_or_equal",
                                                            "less_than",    "less_than_or_equal",
                                                            "between",      "in",
                                                            "not_in",       "contains",
                                                            "not_contains", "starts_with",
                                                            "ends_with",    "is_null",
                                                            "is_not_null",  "compatible_with"};
constexpr std::array<std::string_view, 17> kFieldNames{
    "bpm",     "key",        "energy",     "genre",    "artist",  "album",           "title",
    "year",    "date_added", "play_count", "duration", "bitrate", "has_fingerprint", "has_musicbrainz",
    "camelot", "tag",        "loudness"};
constexpr std::array<std::string_view, 4> kDateUnitNames{"days", "weeks", "months", "years"};
constexpr std::array<std::string_view, 3> kNodeTypeNames{"group", "condition", "not"};

}  // namespace

std::string_view to_string(BooleanOperator op) noexcept { return kBooleanNames[static_cast<std::size_t>(op)]; }
std::string_view to_string(ComparisonOperator op) noexcept { return kComparisonNames[static_cast<std::size_t>(op)]; }
std::string_view to_string(RuleField field) noexcept { return kFieldNames[static_cast<std::size_t>(field)]; }
std::string_view to_string(DateUnit unit) noexcept { return kDateUnitNames[static_cast<std::size_t>(unit)]; }

// Builds the modifier for SQLite's date functions. A positive amount means the past and gets a
// minus sign: 3 months gives "-3 months", while -3 days gives "+3 days".
std::string to_sqlite_modifier(DateUnit unit, std::int64_t amount) {
  const char sign = amount >= 0 ? '-' : '+';
  // The magnitude of INT64_MIN does not fit a signed value.
  std::uint64_t magnitude = amount >= 0 ? static_cast<std::uint64_t>(amount) : 0 - static_cast<std::uint64_t>(amount);
  std::string_view name = "days";
  switch (unit) {
    case DateUnit::Days:
      break;
    case DateUnit::Weeks:
      // SQLite's date modifiers have long known days, months and years, so weeks are expressed in
      // days: 2 weeks become 14 days.
      magnitude *= 7;
      break;
    case DateUnit::Months:
      name = "months";
      break;
    case DateUnit::Years:
      name = "years";
      break;
  }
  return fmt::format("{}{} {}", sign, magnitude, name);
}

// ---- node construction ------------------------------------------------------

namespace detail {
// The box owns its node on the heap, which lets a RuleNode contain another RuleNode without having
// infinite size.
NodeBox::NodeBox(RuleNode node) : node_(std::make_unique<RuleNode>(std::move(node))) {}
// Copying is deep: the whole subtree is duplicated, so changing one copy cannot affect the other.
NodeBox::NodeBox(const NodeBox& other) : node_(std::make_unique<RuleNode>(*other.node_)) {}
NodeBox& NodeBox::operator=(const NodeBox& other) {
  // The copy is finished before the old node is released, so a failed allocation leaves this box
  // as it was, and assigning from a box inside its own subtree still works.
  if (this != &other) node_ = std::make_unique<RuleNode>(*other.node_);
  return *this;
}
NodeBox::~NodeBox() = default;
// Compares the nodes, not the pointers, so separately built but equal subtrees are equal.
bool NodeBox::operator==(const NodeBox& other) const { return *node_ == *other.node_; }
}  // namespace detail

RuleNode RuleNode::group(BooleanOperator op, std::vector<RuleNode> rules) {
  return RuleNode{Group{op, std::move(rules)}};
}
RuleNode RuleNode::condition(RuleField field, ComparisonOperator op, RuleValue value) {
  return RuleNode{Condition{field, op, std::move(value)}};
}
RuleNode RuleNode::negation(RuleNode rule) { return RuleNode{Not{detail::NodeBox(std::move(rule))}}; }

// ---- writer -----------------------------------------------------------------

namespace {

void write_name(std::string& out, std::string_view name) { foundation::append_json_string(out, name); }

// Writes the bare value without a type tag, so the reader must recognise it by shape. A date range
// of 2 weeks becomes {"unit":"weeks","amount":2}.
void write_value(std::string& out, const RuleValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          out += foundation::format_f64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          foundation::append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (std::size_t k = 0; k < v.size(); ++k) {
            if (k > 0) out += ',';
            foundation::append_json_string(out, v[k]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, RuleValue::Range>) {
          out += "{\"min\":";
          out += foundation::format_f64(v.min);
          out += ",\"max\":";
          out += foundation::format_f64(v.max);
          out += '}';
        } else if constexpr (std::is_same_v<T, RuleValue::DateRange>) {
          out += "{\"unit\":";
          write_name(out, to_string(v.unit));
          out += ",\"amount\":";
          out += std::to_string(v.amount);
          out += '}';
        } else {
          // The alternative left over is bool; a type added to the variant needs its own branch
          // above, or it lands here.
          out += v ? "true" : "false";
        }
      },
      value.data);
}

// Recursive: trees that were read are at most 128 levels deep.
void write_node(std::string& out, const RuleNode& node) {
  if (const auto* g = std::get_if<RuleNode::Group>(&node.node)) {
    // The member names here and in the branches below must agree with kNodeTypeNames and the field
    // lists of the reader, or written trees cannot be read back.
    out += "{\"type\":\"group\",\"operator\":";
    write_name(out, to_string(g->op));
    out += ",\"rules\":[";
    for (std::size_t k = 0; k < g->rules.size(); ++k) {
      if (k > 0) out += ',';
      write_node(out, g->rules[k]);
    }
    out += "]}";
  } else if (const auto* c = std::get_if<RuleNode::Condition>(&node.node)) {
    out += "{\"type\":\"condition\",\"field\":";
    write_name(out, to_string(c->field));
    out += ",\"operator\":";
    write_name(out, to_string(c->op));
    out += ",\"value\":";
    write_value(out, c->value);
    out += '}';
  } else {
    const auto& n = std::get<RuleNode::Not>(node.node);
    out += "{\"type\":\"not\",\"rule\":";
    write_node(out, n.rule.get());
    out += '}';
  }
}

}  // namespace

std::string RuleValue::serialize() const {
  std::string out;
  write_value(out, *this);
  return out;
}

std::string RuleNode::serialize() const {
  std::string out;
  write_node(out, *this);
  return out;
}

// ---- reader -----------------------------------------------------------------

namespace {

using strict_json::Content;
using Kind = strict_json::Content::Kind;

// A reader failure: the message alone; the text entry point adds the
// position.
struct ReadError {
  std::string message;
};

constexpr std::string_view kUntaggedValue = "data did not match any variant of untagged enum RuleValue";

// Lists the permitted names for an error message. Two names give "`and` or `or`"; longer tables
// give "one of `days`, `weeks`, ...".
template <std::size_t N>
std::string expected_list(const std::array<std::string_view, N>& names) {
  if constexpr (N == 2) {
    return fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    std::string out = "one of ";
    for (std::size_t k = 0; k < N; ++k) {
      if (k > 0) out += ", ";
      out += fmt::format("`{}`", names[k]);
    }
    return out;
  }
}

// Never returns, so a function may end in this call without a return statement.
[[noreturn]] void invalid_type(const Content& found, std::string_view expected) {
  throw ReadError{fmt::format("invalid type: {}, expected {}", strict_json::describe(found), expected)};
}

// Finds a name by exact, case-sensitive comparison and returns its position, which callers cast
// straight to an enumerator. An unknown name throws, so no cast sees an index outside the table.
template <std::size_t N>
std::size_t variant_index(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t k = 0; k < N; ++k) {
    if (names[k] == text) return k;
  }
  throw ReadError{fmt::format("unknown variant `{}`, expected {}", text, expected_list(names))};
}

// An enumerated value: its spelling, or a map whose one key is the spelling
// and whose value is null or an empty map.
template <class E, std::size_t N>
E read_enum(const Content& c, const std::array<std::string_view, N>& names) {
  if (c.kind == Kind::String) return static_cast<E>(variant_index(c.str, names));
  if (c.kind == Kind::Map) {
    // The map form is {"and":null} or {"and":{}}; an empty map or a second key is refused before
    // names are looked at.
    if (c.map.size() != 1) throw ReadError{"invalid value: map, expected map with a single key"};
    const auto& [key, inner] = c.map.front();
    // The key is checked before its payload, so an unknown name is reported ahead of a wrong
    // payload.
    const auto index = variant_index(key, names);
    const bool unit = inner.kind == Kind::Null || (inner.kind == Kind::Map && inner.map.empty());
    if (!unit) invalid_type(inner, "unit");
    return static_cast<E>(index);
  }
  invalid_type(c, "string or map");
}

// Accepts just integers in the signed 64-bit range and leaves out untouched on failure. Content of
// kind Float is refused, even if its value is whole.
bool fits_i64(const Content& c, std::int64_t& out) {
  if (c.kind == Kind::Signed) {
    out = c.i;
    return true;
  }
  if (c.kind == Kind::Unsigned && c.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(c.u);
    return true;
  }
  return false;
}

std::optional<RuleValue> try_range(const Content& c) {
  if (c.kind != Kind::Map) return std::nullopt;
  std::optional<double> min;
  std::optional<double> max;
  for (const auto& [key, v] : c.map) {
    // Other keys are skipped, so a range may carry extra members.
    if (key != "min" && key != "max") continue;
    auto& slot = key == "min" ? min : max;
    // A repeated bound or one that is not a number means this is no range. The caller then goes on
    // to the next shape, so nothing is thrown.
    if (slot || !v.is_number()) return std::nullopt;
    slot = v.as_double();
  }
  if (!min || !max) return std::nullopt;
  return RuleValue::range(*min, *max);
}

// Works like try_range for the unit and amount pair: extra keys are skipped, and a repeated,
// missing or unfit member gives nullopt.
std::optional<RuleValue> try_date_range(const Content& c) {
  if (c.kind != Kind::Map) return std::nullopt;
  std::optional<DateUnit> unit;
  std::optional<std::int64_t> amount;
  for (const auto& [key, v] : c.map) {
    if (key == "unit") {
      if (unit) return std::nullopt;
      try {
        unit = read_enum<DateUnit>(v, kDateUnitNames);
      } catch (const ReadError&) {
        // read_enum reports a bad unit by throwing; here that must count as "not this shape", so
        // that read_value can give its general message.
        return std::nullopt;
      }
    } else if (key == "amount") {
      std::int64_t a = 0;
      if (amount || !fits_i64(v, a)) return std::nullopt;
      amount = a;
    }
  }
  if (!unit || !amount) return std::nullopt;
  return RuleValue::date_range(*unit, *amount);
}

// The kinds are tried in order; the first that takes the value wins, and the
// individual refusals are not reported.
RuleValue read_value(const Content& c) {
  switch (c.kind) {
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Float:
      return RuleValue::number(c.as_double());
    case Kind::String:
      return RuleValue::text(c.str);
    case Kind::Seq: {
      std::vector<std::string> items;
      items.reserve(c.seq.size());
      for (const auto& e : c.seq) {
        // One element that is not a string refuses the whole list; an empty list is accepted.
        if (e.kind != Kind::String) throw ReadError{std::string(kUntaggedValue)};
        items.push_back(e.str);
      }
      return RuleValue::text_list(std::move(items));
    }
    case Kind::Map:
      // Range goes first, so a map holding valid min, max, unit and amount members is read as a
      // Range and the last two are lost.
      if (auto r = try_range(c)) return *std::move(r);
      if (auto d = try_date_range(c)) return *std::move(d);
      break;
    case Kind::Bool:
      return RuleValue::boolean(c.boolean);
    case Kind::Null:
      break;
  }
  throw ReadError{std::string(kUntaggedValue)};
}

// Declared ahead because read_rules and NodeFields::read recurse into it.
RuleNode read_node(const Content& c);

// Reads the children in document order, which is kept in the group. The first bad child throws, so
// no partial list is returned.
std::vector<RuleNode> read_rules(const Content& c) {
  if (c.kind != Kind::Seq) invalid_type(c, "a sequence");
  std::vector<RuleNode> out;
  out.reserve(c.seq.size());
  for (const auto& e : c.seq) out.push_back(read_node(e));
  return out;
}

// The order must match kNodeTypeNames, because read_node_type casts the index of the name found
// there.
enum class NodeType { Group, Condition, Not };

// A position in these lists is the index that NodeFields::has and read expect, and also the place
// of the field in the sequence form. Reordering one of them means changing those methods too.
constexpr std::array<std::string_view, 2> kGroupFields{"operator", "rules"};
constexpr std::array<std::string_view, 3> kConditionFields{"field", "operator", "value"};
constexpr std::array<std::string_view, 1> kNotFields{"rule"};

NodeType read_node_type(const Content& c) {
  if (c.kind != Kind::String) invalid_type(c, "variant identifier");
  return static_cast<NodeType>(variant_index(c.str, kNodeTypeNames));
}

// Holds the fields of one node as they are read, by index in the variant's
// field list.
struct NodeFields {
  // An empty optional means the field has not been read yet. Just the members belonging to the
  // node's variant are ever filled.
  std::optional<BooleanOperator> bool_op;
  std::optional<std::vector<RuleNode>> rules;
  std::optional<RuleField> field;
  std::optional<ComparisonOperator> cmp_op;
  std::optional<RuleValue> value;
  std::optional<RuleNode> rule;

  // Tells whether a field was read already; the map form uses it to find both duplicates and
  // missing fields.
  bool has(NodeType type, std::size_t index) const {
    switch (type) {
      case NodeType::Group:
        return index == 0 ? bool_op.has_value() : rules.has_value();
      case NodeType::Condition:
        return index == 0 ? field.has_value() : index == 1 ? cmp_op.has_value() : value.has_value();
      case NodeType::Not:
        return rule.has_value();
    }
    return false;
  }

  // Parses one field into its slot, overwriting what is there, so duplicates must be checked
  // beforehand. index must lie within fields_of(type), since the last branch of each case takes
  // whatever remains.
  void read(NodeType type, std::size_t index, const Content& c) {
    switch (type) {
      case NodeType::Group:
        if (index == 0) {
          bool_op = read_enum<BooleanOperator>(c, kBooleanNames);
        } else {
          rules = read_rules(c);
        }
        return;
      case NodeType::Condition:
        if (index == 0) {
          field = read_enum<RuleField>(c, kFieldNames);
        } else if (index == 1) {
          cmp_op = read_enum<ComparisonOperator>(c, kComparisonNames);
        } else {
          value = read_value(c);
        }
        return;
      case NodeType::Not:
        rule = read_node(c);
        return;
    }
  }

  // Moves the fields out into a node, hence callable on an rvalue alone. Every field of the
  // variant must have been read, because the optionals are dereferenced without a check; both
  // paths in read_node ensure this first.
  RuleNode build(NodeType type) && {
    switch (type) {
      case NodeType::Group:
        return RuleNode::group(*bool_op, std::move(*rules));
      case NodeType::Condition:
        return RuleNode::condition(*field, *cmp_op, std::move(*value));
      case NodeType::Not:
        break;
    }
    return RuleNode::negation(std::move(*rule));
  }
};

// The spans point at constants with static lifetime, so callers may keep them.
std::span<const std::string_view> fields_of(NodeType type) {
  switch (type) {
    case NodeType::Group:
      return kGroupFields;
    case NodeType::Condition:
      return kConditionFields;
    case NodeType::Not:
      break;
  }
  return kNotFields;
}

std::string_view length_expectation(NodeType type) {
  switch (type) {
    case NodeType::Group:
      return "struct variant RuleNode::Group with 2 elements";
    case NodeType::Condition:
      return "struct variant RuleNode::Condition with 3 elements";
    case NodeType::Not:
      break;
  }
  return "struct variant RuleNode::Not with 1 element";
}

// Accepts a node as a map with a "type" member, or as a sequence that starts with the type name
// followed by the fields in order. In both forms the type must be known before a field can be
// parsed, since "operator" means a different enumeration in a group than in a condition.
RuleNode read_node(const Content& c) {
  NodeFields fields;
  if (c.kind == Kind::Map) {
    // The "type" entry may stand anywhere; everything else waits until the
    // variant is known.
    std::optional<NodeType> type;
    // Points into c.map, which stays unchanged and alive for the whole call, so no subtree is
    // copied.
    std::vector<const std::pair<std::string, Content>*> rest;
    for (const auto& entry : c.map) {
      if (entry.first == "type") {
        if (type) throw ReadError{"duplicate field `type`"};
        type = read_node_type(entry.second);
      } else {
        rest.push_back(&entry);
      }
    }
    if (!type) throw ReadError{"missing field `type`"};
    const auto names = fields_of(*type);
    // Fields are parsed in document order. A key that matches no name of this variant is ignored,
    // such as "rules" in a condition.
    for (const auto* entry : rest) {
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] != entry->first) continue;
        if (fields.has(*type, k)) throw ReadError{fmt::format("duplicate field `{}`", names[k])};
        fields.read(*type, k, entry->second);
      }
    }
    // The first absent field in list order is reported, wherever the others stood in the document.
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!fields.has(*type, k)) throw ReadError{fmt::format("missing field `{}`", names[k])};
    }
    return std::move(fields).build(*type);
  }
  if (c.kind == Kind::Seq) {
    if (c.seq.empty()) throw ReadError{"missing field `type`"};
    // For example, ["condition","bpm","equals",128] has its type in front and three fields after
    // it.
    const NodeType type = read_node_type(c.seq.front());
    const auto names = fields_of(type);
    const std::size_t given = c.seq.size() - 1;
    for (std::size_t k = 0; k < names.size(); ++k) {
      // The count leaves out the type name: ["group","and"] stops at k = 1 with "invalid length
      // 1", since the rules are missing.
      if (k >= given) throw ReadError{fmt::format("invalid length {}, expected {}", k, length_expectation(type))};
      fields.read(type, k, c.seq[k + 1]);
    }
    // Checked after the fields are read, so an error within a field is reported before a surplus.
    // A "not" with two elements after its name gives "invalid length 2, expected 1 element in
    // sequence".
    if (given > names.size()) {
      throw ReadError{fmt::format("invalid length {}, expected {} element{} in sequence", given, names.size(),
                                  names.size() == 1 ? "" : "s")};
    }
    return std::move(fields).build(type);
  }
  invalid_type(c, "internally tagged enum RuleNode");
}

// Parses the text and runs reader on the root. Each deserialize passes its own reader function, so
// rules and single values share the same error handling.
template <class T, class Reader>
foundation::Result<T> read_text(std::string_view text, Reader reader) {
  auto parsed = strict_json::parse_json(text);
  // A syntax failure is returned with the parser's message as it stands; nothing is appended to
  // it.
  if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) return foundation::Error(failure->message);
  auto& doc = std::get<strict_json::Parsed>(parsed);
  try {
    return reader(doc.root);
  } catch (const ReadError& e) {
    // The position is the document's end_position whichever node failed, because Content is read
    // only after the whole text is parsed.
    return foundation::Error(e.message + doc.end_position);
  }
}

// The counterpart for JSON that is already parsed. There is no text, so reader errors carry no
// position.
template <class T, class Reader>
foundation::Result<T> read_parsed(const nlohmann::json& value, Reader reader) {
  std::string error;
  auto content = strict_json::from_json_value(value, error);
  // The conversion itself can fail, and then its own message is returned and the reader is not
  // run.
  if (!content) return foundation::Error(error);
  try {
    return reader(*content);
  } catch (const ReadError& e) {
    return foundation::Error(e.message);
  }
}

}  // namespace

foundation::Result<RuleNode> RuleNode::deserialize(std::string_view json_text) {
  return read_text<RuleNode>(json_text, read_node);
}

foundation::Result<RuleNode> RuleNode::deserialize_value(const nlohmann::json& value) {
  return read_parsed<RuleNode>(value, read_node);
}

// Reads a value on its own, without a surrounding condition; whether it suits a field or operator
// is decided later, when the rule is compiled.
foundation::Result<RuleValue> RuleValue::deserialize(std::string_view json_text) {
  return read_text<RuleValue>(json_text, read_value);
}

foundation::Result<RuleValue> RuleValue::deserialize_value(const nlohmann::json& value) {
  return read_parsed<RuleValue>(value, read_value);
}

}  // namespace torvex::smart_playlist

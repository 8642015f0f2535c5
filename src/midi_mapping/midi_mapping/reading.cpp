/*
 * Turns an already parsed tree of BufferedValue nodes into typed mapping records and words the
 * errors for input it refuses. read_config walks the tree through RecordReader, whose record()
 * matches keys or positions and hands fields to small typed readers. Actions, LED sources and
 * display contents take a second path: read_tagged_section picks a variant by its tag, the payload
 * becomes a list of FieldValue, and put() moves those into the record by Slot. Failures travel as
 * a thrown ReadFailure that can gain a position and key path on its way out.
 */
#include "midi_mapping/reading.h"

#include <cmath>
#include <limits>

#include "foundation/numbers.h"
#include "foundation/quote.h"

namespace torvex::midi_mapping::reading {

using Kind = BufferedValue::Kind;

// ---- messages -------------------------------------------------------------------

void fail(std::string message) { throw ReadFailure{std::move(message), std::nullopt, {}}; }

// Throws with the value's span when it has one. Otherwise the span stays empty, which tells the
// handlers further out that they may still supply theirs.
void fail_at(const BufferedValue& at, std::string message) {
  ReadFailure f{std::move(message), std::nullopt, {}};
  if (at.has_span) f.span = at.span;
  throw f;
}

std::string describe(const BufferedValue& v) {
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(v.u) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(v.i) + "`";
    case Kind::Float: {
      std::string text = foundation::format_decimal(v.f);
      // A whole float whose text comes back as "3" is shown as "3.0", so the message cannot be
      // read as the integer 3. Infinities and NaN get no suffix.
      if (std::isfinite(v.f) && text.find('.') == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Kind::String:
      return "string " + foundation::debug_quoted(v.str);
    case Kind::Seq:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  return "null";
}

// For a value of the wrong kind, such as a string where a number is wanted. A value of the right
// kind that is out of range goes to invalid_value instead.
std::string invalid_type(const BufferedValue& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
// For example, 300 read as a byte gives "invalid value: integer `300`, expected u8".
std::string invalid_value(const BufferedValue& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// One name gives "`a`", two give "`a` or `b`", and three give "one of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += "`";
    out += names[k];
    out += "`";
  }
  return out;
}

std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names) {
  return "unknown variant `" + std::string(given) + "`, expected " + name_list(names);
}

namespace {

std::string elements(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Exact, case-sensitive search. The index matters as much as the match: callers cast it to an
// enumerator or use it to pick a variant, so the order of a name table is part of its meaning.
std::optional<std::size_t> find_name(const std::vector<std::string_view>& names, std::string_view s) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == s) return k;
  }
  return std::nullopt;
}

// ---- conversions shared by payloads and records ----------------------------------
//
// Each returns the message of a refusal, or fills the value; the callers
// decide where the failure points.

template <class Int>
std::optional<std::string> to_integer(const BufferedValue& v, std::string_view expected, Int& out) {
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (v.kind == Kind::Unsigned) {
    // The bound is compared as 64-bit unsigned before narrowing, so 256 is refused for a byte
    // instead of wrapping to 0.
    if (v.u > static_cast<std::uint64_t>(hi)) return invalid_value(v, expected);
    out = static_cast<Int>(v.u);
    return std::nullopt;
  }
  // A Signed value may still be non-negative, so both signs are handled: below zero the lower
  // bound counts, otherwise the upper bound does.
  if (v.kind == Kind::Signed) {
    if (v.i < 0) {
      // An unsigned target refuses any negative value here. The comparison with lo is compiled
      // just for signed targets, where for int32 the value -2147483649 is the first one refused.
      if constexpr (std::is_unsigned_v<Int>) {
        return invalid_value(v, expected);
      } else {
        if (v.i < static_cast<std::int64_t>(lo)) return invalid_value(v, expected);
      }
    } else if (static_cast<std::uint64_t>(v.i) > static_cast<std::uint64_t>(hi)) {
      return invalid_value(v, expected);
    }
    out = static_cast<Int>(v.i);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

std::optional<std::string> to_double(const BufferedValue& v, double& out) {
  switch (v.kind) {
    case Kind::Float:
      out = v.f;
      return std::nullopt;
    case Kind::Unsigned:
      // Integers are accepted where a float is wanted. Beyond 2^53 the conversion may round:
      // 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(v.u);
      return std::nullopt;
    case Kind::Signed:
      out = static_cast<double>(v.i);
      return std::nullopt;
    default:
      return invalid_type(v, "f64");
  }
}

// A payload field from its buffered value; failures carry no position of
// their own (the section's is given to them).
FieldValue convert_payload(const BufferedValue& v, FieldType type) {
  // The FieldType decides which member of FieldValue is filled: f for F64, i for I32, s for
  // String, b for OptBool and u for the rest. put() later reads a member chosen by Slot, so a
  // descriptor must pair the two consistently, as Steps with I32 or Amount with F64.
  FieldValue out;
  std::optional<std::string> problem;
  switch (type) {
    case FieldType::F64:
      problem = to_double(v, out.f);
      break;
    case FieldType::U8: {
      // A narrow local makes to_integer apply the 8-bit range; passing out.u directly would check
      // against the range of that wider member.
      std::uint8_t x = 0;
      problem = to_integer(v, "u8", x);
      out.u = x;
      break;
    }
    case FieldType::U32: {
      std::uint32_t x = 0;
      problem = to_integer(v, "u32", x);
      out.u = x;
      break;
    }
    case FieldType::I32: {
      std::int32_t x = 0;
      problem = to_integer(v, "i32", x);
      out.i = x;
      break;
    }
    case FieldType::Usize:
      problem = to_integer(v, "usize", out.u);
      break;
    case FieldType::String:
      if (v.kind != Kind::String) {
        problem = invalid_type(v, "a string");
      } else {
        out.s = v.str;
      }
      break;
    case FieldType::OptBool:
      // Null is accepted and leaves b as FieldValue initialises it, so it reads the same as a
      // field that was left out.
      if (v.kind == Kind::Bool) {
        out.b = v.boolean;
      } else if (v.kind != Kind::Null) {
        problem = invalid_type(v, "a boolean");
      }
      break;
    case FieldType::Deck:
      // The enum cases throw from inside read_buffered_enum, so they do not set problem.
      out.u = read_buffered_enum(v, deck_desc());
      break;
    case FieldType::Jog:
      out.u = read_buffered_enum(v, jog_mode_desc());
      break;
    case FieldType::Stem:
      out.u = read_buffered_enum(v, stems_desc());
      break;
    case FieldType::Field:
      out.u = read_buffered_enum(v, display_field_desc());
      break;
  }
  // The conversions above report by returned text; here that text becomes an exception without a
  // span, which read_tagged_section fills in.
  if (problem) fail(std::move(*problem));
  return out;
}

template <class E>
E as_enum(std::uint64_t u) {
  // Does no range check: u is expected to be an index that came from a name table whose order
  // matches the enumerators.
  return static_cast<E>(static_cast<std::uint8_t>(u));
}

// Fills a record's slot from a payload value.
template <class T>
void put(T& t, Slot slot, const FieldValue& v) {
  // One template serves several record types, so each case tests at compile time whether T has the
  // member. If it does not, the case compiles to nothing and the value is dropped without an
  // error.
  switch (slot) {
    case Slot::Number:
      if constexpr (requires { t.number; }) t.number = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::ClipSlot:
      // The probe is for band while the write goes to slot, so this case acts on record types that
      // have both. A type with band but no slot would not compile.
      if constexpr (requires { t.band; }) t.slot = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::HotCueSlot:
      // Here index is the probe for the same slot member, which keeps this case apart from
      // ClipSlot for types that have just one of the two.
      if constexpr (requires { t.index; }) t.slot = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::Unit:
      if constexpr (requires { t.unit; }) t.unit = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::Param:
      if constexpr (requires { t.param; }) t.param = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::Preset:
      if constexpr (requires { t.preset; }) t.preset = static_cast<std::uint8_t>(v.u);
      break;
    case Slot::Amount:
      if constexpr (requires { t.amount; }) t.amount = v.f;
      break;
    case Slot::Beats:
      if constexpr (requires { t.beats; }) t.beats = static_cast<std::uint32_t>(v.u);
      break;
    case Slot::Steps:
      if constexpr (requires { t.steps; }) t.steps = static_cast<std::int32_t>(v.i);
      break;
    case Slot::Band:
      if constexpr (requires { t.band; }) t.band = v.s;
      break;
    case Slot::Stem:
      if constexpr (requires { t.stem; }) t.stem = as_enum<StemsChannel>(v.u);
      break;
    case Slot::Mode:
      if constexpr (requires { t.mode; }) t.mode = as_enum<JogMode>(v.u);
      break;
    case Slot::Enabled:
      if constexpr (requires { t.enabled; }) t.enabled = v.b;
      break;
    case Slot::Index:
      if constexpr (requires { t.index; }) t.index = v.u;
      break;
    case Slot::Deck:
      if constexpr (requires { t.deck; }) t.deck = as_enum<DeckTarget>(v.u);
      break;
    case Slot::Field:
      if constexpr (requires { t.field; }) t.field = as_enum<DisplayField>(v.u);
      break;
  }
}

}  // namespace

// ---- the kit ------------------------------------------------------------------------

std::size_t read_buffered_enum(const BufferedValue& v, const EnumDesc& e) {
  // Accepts a bare name or a map with that name as its single key. Failures are thrown without a
  // position because this runs inside a tagged payload.
  if (v.kind == Kind::String) {
    const auto k = find_name(e.names, v.str);
    if (!k) fail(unknown_variant(v.str, e.names));
    return *k;
  }
  if (v.kind == Kind::Map) {
    if (v.map.size() != 1) fail(invalid_value(v, "map with a single key"));
    const Entry& only = v.map.front();
    const auto k = find_name(e.names, only.key);
    if (!k) fail(unknown_variant(only.key, e.names));
    const BufferedValue& inner = only.value;
    // The key's value must carry no data: null and an empty map both pass, while {"name": 1} is
    // refused as an integer where a unit was expected.
    const bool empty = inner.kind == Kind::Null || (inner.kind == Kind::Map && inner.map.empty());
    if (!empty) fail(invalid_type(inner, "unit"));
    return *k;
  }
  fail(invalid_type(v, "string or map"));
}

// Returns one value per field of the variant, in descriptor order. Pass either map or seq: map
// wins when it is not null, and otherwise seq is dereferenced, so it must not be null then. Absent
// optional fields keep a default FieldValue.
std::vector<FieldValue> read_payload_fields(const std::vector<const Entry*>* map,
                                            const std::vector<const BufferedValue*>* seq, const VariantDesc& variant) {
  const auto& fields = variant.fields;
  std::vector<FieldValue> values(fields.size());
  if (map != nullptr) {
    std::vector<bool> set(fields.size(), false);
    for (const Entry* e : *map) {
      for (std::size_t k = 0; k < fields.size(); ++k) {
        // Keys that match no field fall out of this inner loop and are ignored.
        if (fields[k].key != e->key) continue;
        // The check comes before the conversion, so a repeated key is reported as a duplicate even
        // if its second value is also malformed.
        if (set[k]) fail(duplicate_field(fields[k].key));
        values[k] = convert_payload(e->value, fields[k].type);
        set[k] = true;
        break;
      }
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      // Runs after the whole map has been read, so a bad value is reported ahead of a missing
      // field. The first missing field in declared order is the one named.
      if (!set[k] && fields[k].presence == Presence::Required) fail(missing_field(fields[k].key));
    }
    return values;
  }
  const auto& items = *seq;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k >= items.size()) {
      // Optional fields may be left off the end. With a required field followed by an optional
      // one, a single item is enough; no items at all fails with "invalid length 0".
      if (fields[k].presence == Presence::Optional) continue;
      fail("invalid length " + std::to_string(items.size()) + ", expected " + variant.struct_variant_text);
    }
    values[k] = convert_payload(*items[k], fields[k].type);
  }
  // Surplus items are refused after the declared ones have converted: three items for two fields
  // give "invalid length 3, expected 2 elements in sequence".
  if (items.size() > fields.size()) {
    fail("invalid length " + std::to_string(items.size()) + ", expected " + elements(fields.size()) + " in sequence");
  }
  return values;
}

// Reads the tag first, then the payload that the tag selects. A map may hold the tag at any place
// among its keys; a sequence must hold it as the first element.
TaggedRead read_tagged_section(const BufferedValue& v, const UnionDesc& u) {
  auto read_tag = [&](const BufferedValue& tag) -> std::size_t {
    // Tag problems are positioned on the tag itself, unlike payload problems, which point at the
    // section.
    if (tag.kind != Kind::String) fail_at(tag, invalid_type(tag, "variant identifier"));
    const auto k = find_name(u.names, tag.str);
    if (!k) fail_at(tag, unknown_variant(tag.str, u.names));
    return *k;
  };
  std::optional<std::size_t> variant;
  // The other entries are kept aside until the tag is known, since their meaning depends on it.
  // These are pointers into v, so they are valid only while v is alive and unchanged.
  std::vector<const Entry*> rest_map;
  std::vector<const BufferedValue*> rest_seq;
  if (v.kind == Kind::Map) {
    rest_map.reserve(v.map.size());
    for (const Entry& e : v.map) {
      if (e.key == u.tag_key) {
        if (variant) {
          // The failure points at the second tag's value, the one that repeats the key.
          ReadFailure f{duplicate_field(u.tag_key), std::nullopt, {}};
          if (e.value.has_span) f.span = e.value.span;
          throw f;
        }
        variant = read_tag(e.value);
      } else {
        rest_map.push_back(&e);
      }
    }
    if (!variant) fail_at(v, missing_field(u.tag_key));
  } else if (v.kind == Kind::Seq) {
    if (v.seq.empty()) fail_at(v, missing_field(u.tag_key));
    variant = read_tag(v.seq.front());
    rest_seq.reserve(v.seq.size() - 1);
    for (std::size_t k = 1; k < v.seq.size(); ++k) rest_seq.push_back(&v.seq[k]);
  } else {
    fail_at(v, invalid_type(v, u.not_a_section));
  }
  // The tag's index in names is used directly in variants, so the two tables of a UnionDesc must
  // run in the same order.
  const VariantDesc& desc = u.variants[*variant];
  TaggedRead out{*variant, {}};
  try {
    if (desc.fields.empty()) {
      // A variant without fields refuses extra sequence elements but ignores leftover map keys, in
      // line with how unknown keys are treated elsewhere.
      if (v.kind == Kind::Seq && !rest_seq.empty()) {
        fail("invalid length " + std::to_string(rest_seq.size()) + ", expected 0 elements in sequence");
      }
    } else {
      out.values = read_payload_fields(v.kind == Kind::Map ? &rest_map : nullptr,
                                       v.kind == Kind::Seq ? &rest_seq : nullptr, desc);
    }
  } catch (ReadFailure& f) {
    // The exception is caught by reference, so the span is written into the object that the bare
    // throw passes on. A payload failure thus points at the whole section.
    if (!f.span && v.has_span) f.span = v.span;
    throw;
  }
  return out;
}

namespace {

template <class T, class TypeEnum>
T build_tagged(const BufferedValue& v, const UnionDesc& u, TypeEnum T::*tag_member) {
  const TaggedRead read = read_tagged_section(v, u);
  T t;
  // The variant index becomes the enumerator by cast. The union's tables must therefore follow the
  // order and values of TypeEnum, starting at 0.
  t.*tag_member = static_cast<TypeEnum>(static_cast<std::uint8_t>(read.variant));
  const auto& fields = u.variants[read.variant].fields;
  // Values line up with fields by index, since read_payload_fields returns one per field. A
  // variant without fields has an empty list, and the loop does not run.
  for (std::size_t k = 0; k < fields.size(); ++k) put(t, fields[k].slot, read.values[k]);
  return t;
}

// ---- record-level readers (positioned on the value they were handed) ---------

class RecordReader {
 public:
  // The form changes three things: whether null counts as absent for nullable fields, what happens
  // to surplus positional elements, and how an enumeration that is not a plain string is read.
  explicit RecordReader(Form form) : form_(form) {}

  std::string string(const BufferedValue& v) const {
    if (v.kind != Kind::String) fail_at(v, invalid_type(v, "a string"));
    return v.str;
  }
  bool boolean(const BufferedValue& v) const {
    if (v.kind != Kind::Bool) fail_at(v, invalid_type(v, "a boolean"));
    return v.boolean;
  }
  template <class Int>
  Int integer(const BufferedValue& v, std::string_view expected) const {
    Int out{};
    if (auto problem = to_integer(v, expected, out)) fail_at(v, std::move(*problem));
    return out;
  }
  std::uint8_t byte(const BufferedValue& v) const { return integer<std::uint8_t>(v, "u8"); }
  double number(const BufferedValue& v) const {
    double out = 0.0;
    if (auto problem = to_double(v, out)) fail_at(v, std::move(*problem));
    return out;
  }

  template <class E>
  E enumeration(const BufferedValue& v, const EnumDesc& e) const {
    // Takes the name's index as the enumerator's value, so the names in e must be listed in
    // enumerator order.
    return static_cast<E>(static_cast<std::uint8_t>(enum_index(v, e)));
  }

  template <class F>
  auto list(const BufferedValue& v, F&& item) const {
    using T = decltype(item(v));
    if (v.kind != Kind::Seq) fail_at(v, invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.seq.size());
    // Items are read in order and the first failure ends the list. No element index is added to
    // the key path.
    for (const BufferedValue& e : v.seq) out.push_back(item(e));
    return out;
  }

  // A record from a map (keys matched exactly, unknown keys skipped) or a
  // sequence (fields by position). `fields` lists the keys in declared
  // order with whether each may be absent and whether it has a positional
  // default; `read(index, value)` reads one field.
  struct Field {
    std::string_view key;
    bool required;       // absent fails with missing field
    bool nullable;       // an optional field: JSON null reads as absent
    bool positional_ok;  // may be left off the end of the positional form
  };

  template <std::size_t N, class Read>
  void record(const BufferedValue& v, std::string_view name, const std::array<Field, N>& fields, Read&& read) const {
    // A datetime also arrives with Kind::Map, so it is kept out here and handled by the next
    // branch.
    if (v.kind == Kind::Map && !v.datetime) {
      std::array<bool, N> seen{};
      for (const Entry& e : v.map) {
        std::size_t k = 0;
        while (k < N && fields[k].key != e.key) ++k;
        if (k == N) continue;
        // Raised before the try block, so the repeated key is not added to the path. The position
        // is the repeated key if known, else its value.
        if (seen[k]) {
          ReadFailure f{duplicate_field(e.key), std::nullopt, {}};
          if (e.has_key_span) {
            f.span = e.key_span;
          } else if (e.value.has_span) {
            f.span = e.value.span;
          }
          throw f;
        }
        seen[k] = true;
        // The null is skipped after seen was set, so the key still counts as present and a second
        // occurrence is a duplicate. A null in a field that is not nullable, such as enabled, goes
        // on to its reader and is refused.
        if (fields[k].nullable && e.value.kind == Kind::Null && form_ != Form::Toml) continue;
        try {
          read(k, e.value);
        } catch (ReadFailure& f) {
          // Keys are appended while the exception unwinds, so the path is innermost first: a bad
          // input_min in a binding yields input_min, value_mapping, mappings. Whoever prints it
          // has to reverse it.
          f.key_path.push_back(e.key);
          // An inner span is kept because it is the more exact one; the field's own value is just
          // the fallback.
          if (!f.span && e.value.has_span) f.span = e.value.span;
          throw;
        }
      }
      for (std::size_t k = 0; k < N; ++k) {
        if (!seen[k] && fields[k].required) fail_at(v, missing_field(fields[k].key));
      }
      return;
    }
    if (v.kind == Kind::Map) {
      // A datetime: a table of the private key alone, which no field names.
      for (std::size_t k = 0; k < N; ++k) {
        // The first required field is reported as missing. A record with no required field, such
        // as DeviceMeta, keeps its defaults.
        if (fields[k].required) fail_at(v, missing_field(fields[k].key));
      }
      return;
    }
    if (v.kind == Kind::Seq) {
      const std::string struct_name = "struct " + std::string(name);
      for (std::size_t k = 0; k < N; ++k) {
        if (k >= v.seq.size()) {
          // This flag is separate from required. DisplayMapping may omit max_chars in a map, yet
          // its positional form must hold four elements, and three give "invalid length 3,
          // expected struct DisplayMapping with 4 elements".
          if (fields[k].positional_ok) continue;
          fail_at(v, "invalid length " + std::to_string(v.seq.size()) + ", expected " + struct_name + " with " +
                         elements(N));
        }
        const BufferedValue& item = v.seq[k];
        if (fields[k].nullable && item.kind == Kind::Null && form_ != Form::Toml) continue;
        read(k, item);
      }
      // Checked after the N fields were read, so a bad element is reported before the excess
      // length. For TOML too_long returns and the record is accepted.
      if (v.seq.size() > N) too_long(v, v.seq.size());
      return;
    }
    fail_at(v, invalid_type(v, "struct " + std::string(name)));
  }

  // The extra elements of a positional record or pair: TOML ignores them,
  // JSON refuses them.
  void too_long(const BufferedValue& v, std::size_t count) const {
    if (form_ == Form::JsonText) fail_at(v, "trailing characters");
    if (form_ == Form::JsonValue)
      fail_at(v, "invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }

  // Tagged sections do not consult form_. Enumerations inside their payloads go through
  // read_buffered_enum, while those directly in a record go through enum_index, which does depend
  // on the form.
  MidiAction action(const BufferedValue& v) const { return build_tagged(v, action_desc(), &MidiAction::type); }
  LedSource led_source(const BufferedValue& v) const { return build_tagged(v, led_source_desc(), &LedSource::kind); }
  DisplayContent display_content(const BufferedValue& v) const {
    return build_tagged(v, display_content_desc(), &DisplayContent::kind);
  }

  ValueMapping value_mapping(const BufferedValue& v) const {
    // The order here fixes both the positional layout and the case numbers in the switch below,
    // where default stands for the last field. Inserting a field means renumbering the cases after
    // it.
    static constexpr std::array<Field, 5> fields{{{"input_min", true, false, false},
                                                  {"input_max", true, false, false},
                                                  {"output_min", true, false, false},
                                                  {"output_max", true, false, false},
                                                  {"curve", true, false, false}}};
    ValueMapping m;
    record(v, "ValueMapping", fields, [&](std::size_t k, const BufferedValue& x) {
      switch (k) {
        case 0:
          m.input_min = byte(x);
          break;
        case 1:
          m.input_max = byte(x);
          break;
        case 2:
          m.output_min = number(x);
          break;
        case 3:
          m.output_max = number(x);
          break;
        default:
          m.curve = enumeration<MappingCurve>(x, curve_desc());
          break;
      }
    });
    return m;
  }

  DeviceMeta device(const BufferedValue& v) const {
    static constexpr std::array<Field, 1> fields{{{"name_patterns", false, false, true}}};
    DeviceMeta d;
    record(v, "DeviceMeta", fields, [&](std::size_t, const BufferedValue& x) {
      d.name_patterns = list(x, [&](const BufferedValue& s) { return string(s); });
    });
    return d;
  }

  MidiMapping binding(const BufferedValue& v) const {
    // The first four fields are mandatory, so the positional form takes from 4 to 11 elements.
    // Fields that are absent keep what MidiMapping initialises them to.
    static constexpr std::array<Field, 11> fields{{{"event_type", true, false, false},
                                                   {"channel", true, false, false},
                                                   {"note_or_cc", true, false, false},
                                                   {"action", true, false, false},
                                                   {"deck", false, false, true},
                                                   {"value_mapping", false, true, true},
                                                   {"enabled", false, false, true},
                                                   {"shift_layer", false, true, true},
                                                   {"jog_mode", false, true, true},
                                                   {"label", false, true, true},
                                                   {"comment", false, true, true}}};
    MidiMapping m;
    record(v, "MidiMapping", fields, [&](std::size_t k, const BufferedValue& x) {
      switch (k) {
        case 0:
          m.event_type = enumeration<MidiEventType>(x, event_type_desc());
          break;
        case 1:
          m.channel = byte(x);
          break;
        case 2:
          m.note_or_cc = byte(x);
          break;
        case 3:
          m.action = action(x);
          break;
        case 4:
          m.deck = enumeration<DeckTarget>(x, deck_desc());
          break;
        case 5:
          m.value_mapping = value_mapping(x);
          break;
        case 6:
          m.enabled = boolean(x);
          break;
        case 7:
          m.shift_layer = byte(x);
          break;
        case 8:
          m.jog_mode = enumeration<JogMode>(x, jog_mode_desc());
          break;
        case 9:
          m.label = string(x);
          break;
        default:
          m.comment = string(x);
          break;
      }
    });
    return m;
  }

  LedMapping led(const BufferedValue& v) const {
    // The two byte values at the end may be omitted, which leaves LedMapping's own defaults in
    // place; a positional entry has 4 to 6 elements.
    static constexpr std::array<Field, 6> fields{{{"event_type", true, false, false},
                                                  {"channel", true, false, false},
                                                  {"note_or_cc", true, false, false},
                                                  {"source", true, false, false},
                                                  {"on_value", false, false, true},
                                                  {"off_value", false, false, true}}};
    LedMapping m;
    record(v, "LedMapping", fields, [&](std::size_t k, const BufferedValue& x) {
      switch (k) {
        case 0:
          m.event_type = enumeration<MidiEventType>(x, event_type_desc());
          break;
        case 1:
          m.channel = byte(x);
          break;
        case 2:
          m.note_or_cc = byte(x);
          break;
        case 3:
          m.source = led_source(x);
          break;
        case 4:
          m.on_value = byte(x);
          break;
        default:
          m.off_value = byte(x);
          break;
      }
    });
    return m;
  }

  std::array<std::uint8_t, 2> pair(const BufferedValue& v) const {
    if (v.kind != Kind::Seq) fail_at(v, invalid_type(v, "a tuple of size 2"));
    // The length is checked before the bytes, so [300] is reported as too short and not as out of
    // range.
    if (v.seq.size() < 2) fail_at(v, "invalid length " + std::to_string(v.seq.size()) + ", expected a tuple of size 2");
    // Braced initialisation evaluates left to right, so if both elements are bad the first one is
    // reported.
    std::array<std::uint8_t, 2> out{byte(v.seq[0]), byte(v.seq[1])};
    if (v.seq.size() > 2) too_long(v, v.seq.size());
    return out;
  }

  DisplayMapping display(const BufferedValue& v) const {
    // Either addressing field may be absent in a map; nothing here demands that one of them be
    // given. In a JSON sequence null holds the place of an unused one.
    static constexpr std::array<Field, 4> fields{{{"sysex_prefix", false, true, false},
                                                  {"nrpn_param", false, true, false},
                                                  {"content", true, false, false},
                                                  {"max_chars", false, true, false}}};
    DisplayMapping m;
    record(v, "DisplayMapping", fields, [&](std::size_t k, const BufferedValue& x) {
      switch (k) {
        case 0:
          m.sysex_prefix = list(x, [&](const BufferedValue& b) { return byte(b); });
          break;
        case 1:
          m.nrpn_param = pair(x);
          break;
        case 2:
          m.content = display_content(x);
          break;
        default:
          m.max_chars = byte(x);
          break;
      }
    });
    return m;
  }

  MappingConfig config(const BufferedValue& v) const {
    // Although version may be left out of a map, it comes before required fields, so a positional
    // config needs at least 9 elements to reach mappings. From there led_feedback and display may
    // be dropped.
    static constexpr std::array<Field, 11> fields{{{"version", false, false, true},
                                                   {"device_name", true, false, false},
                                                   {"match_pattern", false, true, true},
                                                   {"author", false, true, true},
                                                   {"tested", false, true, true},
                                                   {"source_url", false, true, true},
                                                   {"unsupported_reason", false, true, true},
                                                   {"device", false, true, true},
                                                   {"mappings", true, false, false},
                                                   {"led_feedback", false, false, true},
                                                   {"display", false, false, true}}};
    MappingConfig c;
    record(v, "MappingConfig", fields, [&](std::size_t k, const BufferedValue& x) {
      switch (k) {
        case 0:
          // The version is not nullable: a JSON null fails with "invalid type: null, expected
          // u32", while leaving the key out keeps the default.
          c.version = integer<std::uint32_t>(x, "u32");
          break;
        case 1:
          c.device_name = string(x);
          break;
        case 2:
          c.match_pattern = string(x);
          break;
        case 3:
          c.author = string(x);
          break;
        case 4:
          c.tested = boolean(x);
          break;
        case 5:
          c.source_url = string(x);
          break;
        case 6:
          c.unsupported_reason = string(x);
          break;
        case 7:
          c.device = device(x);
          break;
        case 8:
          c.mappings = list(x, [&](const BufferedValue& b) { return binding(b); });
          break;
        case 9:
          c.led_feedback = list(x, [&](const BufferedValue& b) { return led(b); });
          break;
        default:
          c.display = list(x, [&](const BufferedValue& b) { return display(b); });
          break;
      }
    });
    return c;
  }

 private:
  // A unit-like enumeration outside a tagged payload.
  std::size_t enum_index(const BufferedValue& v, const EnumDesc& e) const {
    if (v.kind == Kind::String) {
      const auto k = find_name(e.names, v.str);
      if (!k) fail_at(v, unknown_variant(v.str, e.names));
      return *k;
    }
    // A plain name is read alike in each form and was handled above; from here on the accepted
    // shapes and the wording of errors part ways.
    if (form_ == Form::Toml) return toml_enum_index(v, e);
    if (v.kind == Kind::Map) {
      if (v.map.size() != 1) fail_at(v, invalid_value(v, "map with a single key"));
      const Entry& only = v.map.front();
      const auto k = find_name(e.names, only.key);
      if (!k) {
        ReadFailure f{unknown_variant(only.key, e.names), std::nullopt, {}};
        // Points at the key, which holds the unknown name, and falls back to the whole map if the
        // key has no span.
        if (only.has_key_span) f.span = only.key_span;
        if (!f.span && v.has_span) f.span = v.span;
        throw f;
      }
      // Stricter than read_buffered_enum: the value must be null, and an empty map is refused as
      // well.
      if (only.value.kind != Kind::Null) fail_at(only.value, invalid_type(only.value, "unit"));
      return *k;
    }
    if (form_ == Form::JsonText) fail_at(v, "expected value");
    fail_at(v, invalid_type(v, "string or map"));
  }

  static std::size_t toml_enum_index(const BufferedValue& v, const EnumDesc& e) {
    // The datetime test is needed because a datetime is stored as a map and would otherwise be
    // searched for a variant name.
    if (v.kind != Kind::Map || v.datetime) fail_at(v, "wanted string or table");
    if (v.map.empty()) fail_at(v, "wanted exactly 1 element, found 0 elements");
    if (v.map.size() > 1) fail_at(v, "wanted exactly 1 element, more than 1 element");
    const Entry& only = v.map.front();
    const auto k = find_name(e.names, only.key);
    if (!k) {
      ReadFailure f{unknown_variant(only.key, e.names), std::nullopt, {}};
      if (only.has_key_span) {
        f.span = only.key_span;
      } else if (v.has_span) {
        f.span = v.span;
      }
      throw f;
    }
    const BufferedValue& inner = only.value;
    // For TOML the key's value must be an empty table or an empty array, so `name = {}` and `name
    // = []` both select the variant.
    switch (inner.kind) {
      case Kind::Map:
        if (inner.datetime) fail_at(inner, "expected table, found datetime");
        if (!inner.map.empty()) fail_at(inner, "expected empty table");
        break;
      case Kind::Seq:
        if (!inner.seq.empty()) fail_at(inner, "expected empty array");
        break;
      case Kind::String:
        // fail_at throws, so control does not run on into the next case despite the missing break.
        fail_at(inner, "expected table, found string");
      case Kind::Bool:
        fail_at(inner, "expected table, found boolean");
      case Kind::Float:
        fail_at(inner, "expected table, found float");
      default:
        fail_at(inner, "expected table, found integer");
    }
    return *k;
  }

  Form form_;
};

}  // namespace

namespace {

// The reverse of put(): copies one member into the FieldValue arm that put() reads for the same
// slot, with the same compile-time probes. A slot that T lacks gives a default FieldValue, so a
// change to one of the two functions needs the same change in the other.
template <class T>
FieldValue get(const T& t, Slot slot) {
  FieldValue v;
  switch (slot) {
    case Slot::Number:
      if constexpr (requires { t.number; }) v.u = t.number;
      break;
    case Slot::ClipSlot:
      if constexpr (requires { t.band; }) v.u = t.slot;
      break;
    case Slot::HotCueSlot:
      if constexpr (requires { t.index; }) v.u = t.slot;
      break;
    case Slot::Unit:
      if constexpr (requires { t.unit; }) v.u = t.unit;
      break;
    case Slot::Param:
      if constexpr (requires { t.param; }) v.u = t.param;
      break;
    case Slot::Preset:
      if constexpr (requires { t.preset; }) v.u = t.preset;
      break;
    case Slot::Amount:
      if constexpr (requires { t.amount; }) v.f = t.amount;
      break;
    case Slot::Beats:
      if constexpr (requires { t.beats; }) v.u = t.beats;
      break;
    case Slot::Steps:
      if constexpr (requires { t.steps; }) v.i = t.steps;
      break;
    case Slot::Band:
      if constexpr (requires { t.band; }) v.s = t.band;
      break;
    case Slot::Stem:
      // Enumerations go out as their numeric value, which is the index that put() accepts back.
      if constexpr (requires { t.stem; }) v.u = static_cast<std::uint64_t>(t.stem);
      break;
    case Slot::Mode:
      if constexpr (requires { t.mode; }) v.u = static_cast<std::uint64_t>(t.mode);
      break;
    case Slot::Enabled:
      if constexpr (requires { t.enabled; }) v.b = t.enabled;
      break;
    case Slot::Index:
      if constexpr (requires { t.index; }) v.u = t.index;
      break;
    case Slot::Deck:
      if constexpr (requires { t.deck; }) v.u = static_cast<std::uint64_t>(t.deck);
      break;
    case Slot::Field:
      if constexpr (requires { t.field; }) v.u = static_cast<std::uint64_t>(t.field);
      break;
  }
  return v;
}

}  // namespace

FieldValue get_field(const MidiAction& t, Slot slot) { return get(t, slot); }
FieldValue get_field(const LedSource& t, Slot slot) { return get(t, slot); }
FieldValue get_field(const DisplayContent& t, Slot slot) { return get(t, slot); }

MidiAction read_action(const BufferedValue& v, Form form) { return RecordReader(form).action(v); }
// The reader holds nothing but the form, so a temporary is enough. Errors leave here as
// ReadFailure, with the key path still innermost first.
MappingConfig read_config(const BufferedValue& root, Form form) { return RecordReader(form).config(root); }

}  // namespace torvex::midi_mapping::reading

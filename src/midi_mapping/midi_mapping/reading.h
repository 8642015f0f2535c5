#pragma once

// The one reading kit of the mapping records. Every source (TOML text, JSON
// text, parsed JSON values) is first turned into a tree of BufferedValue
// nodes, entries in source order with their byte spans; the record readers,
// the tagged-section reader and the payload readers then work on that tree
// alone, with the few differences between the forms decided by `Form`.
//
// Internal to the module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping::reading {

struct Entry;

struct BufferedValue {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  bool datetime = false;  // a TOML date or time, held as a one-entry map
  bool boolean = false;
  bool has_span = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  Span span;
  std::string str;
  std::vector<BufferedValue> seq;
  std::vector<Entry> map;
};

struct Entry {
  std::string key;
  Span key_span;
  bool has_key_span = false;
  BufferedValue value;
};

// The private key under which a TOML datetime's text stands.
inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

enum class Form : std::uint8_t { Toml, JsonText, JsonValue };

// A reading failure on its way out: thrown by the readers, caught by the
// entry points.
struct ReadFailure {
  std::string message;
  std::optional<Span> span;
  std::vector<std::string> key_path;  // innermost first while unwinding
};

[[noreturn]] void fail(std::string message);
[[noreturn]] void fail_at(const BufferedValue& at, std::string message);

// How a refused value is named: "integer `300`", "string \"x\"", "map" ...
std::string describe(const BufferedValue& v);
std::string invalid_type(const BufferedValue& v, std::string_view expected);
std::string invalid_value(const BufferedValue& v, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string_view>& names);
std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names);

// ---- descriptors --------------------------------------------------------------

struct EnumDesc {
  std::vector<std::string_view> names;
};

const EnumDesc& event_type_desc();
const EnumDesc& deck_desc();
const EnumDesc& jog_mode_desc();
const EnumDesc& curve_desc();
const EnumDesc& stems_desc();
const EnumDesc& display_field_desc();

enum class FieldType : std::uint8_t { F64, U8, U32, I32, Usize, String, OptBool, Deck, Jog, Stem, Field };
enum class Presence : std::uint8_t { Required, Optional, MapOptional };
// Where a payload field lands in its record.
enum class Slot : std::uint8_t {
  Number,
  ClipSlot,
  Unit,
  Param,
  Preset,
  Amount,
  Beats,
  Steps,
  Band,
  Stem,
  Mode,
  Enabled,
  Index,
  Deck,
  HotCueSlot,
  Field
};

struct PayloadField {
  std::string_view key;
  FieldType type;
  Presence presence;
  Slot slot;
};

struct VariantDesc {
  std::string_view file_name;
  std::string_view message_name;
  std::vector<PayloadField> fields;  // empty: a unit variant
  std::string struct_variant_text;   // "struct variant MidiAction::Loop with 2 elements"
};

struct UnionDesc {
  std::string_view tag_key;
  std::string_view union_name;
  std::vector<VariantDesc> variants;
  std::vector<std::string_view> names;  // file names in variant order
  std::string not_a_section;            // "internally tagged enum MidiAction"
};

const UnionDesc& action_desc();
const UnionDesc& led_source_desc();
const UnionDesc& display_content_desc();

// One payload value between its conversion and its record.
struct FieldValue {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string s;
  std::optional<bool> b;
};

// ---- the kit ------------------------------------------------------------------

// The variant read and the values of its payload fields, in field order
// (an absent optional field holds an empty `b`).
struct TaggedRead {
  std::size_t variant = 0;
  std::vector<FieldValue> values;
};

// A map (tag anywhere among the keys) or a sequence (tag first).
TaggedRead read_tagged_section(const BufferedValue& v, const UnionDesc& u);
// The payload of one variant from the buffered rest: map entries or
// sequence elements.
std::vector<FieldValue> read_payload_fields(const std::vector<const Entry*>* map,
                                            const std::vector<const BufferedValue*>* seq, const VariantDesc& variant);
// A unit-like enumeration inside a payload: a name, or a map of one pair
// whose value is null or an empty map.
std::size_t read_buffered_enum(const BufferedValue& v, const EnumDesc& e);

MidiAction read_action(const BufferedValue& v, Form form);
MappingConfig read_config(const BufferedValue& root, Form form);

// A payload field's value as the writers take it (the reverse of reading).
FieldValue get_field(const MidiAction& t, Slot slot);
FieldValue get_field(const LedSource& t, Slot slot);
FieldValue get_field(const DisplayContent& t, Slot slot);

}  // namespace torvex::midi_mapping::reading

// The TOML and JSON writers of the mapping records: keys in declared order,
// the tag of a tagged section first, then its payload keys from the member
// tables.

#include <charconv>
#include <cmath>

#include "foundation/json.h"
#include "foundation/numbers.h"
#include "foundation/utf8.h"
#include "midi_mapping/midi_mapping.h"
#include "midi_mapping/reading.h"

namespace torvex::midi_mapping {

namespace {

using reading::FieldType;
using reading::UnionDesc;

// Gives the shortest text that reads back as the same double, adjusted so that TOML takes it as a
// float. Not-a-number and the infinities leave first; otherwise the suffix step below would turn
// them into "nan.0" or "inf.0".
std::string toml_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest form of a double takes at most 24 characters, so 64 bytes always suffice and `ec`
  // needs no check.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, end);
  // A whole number comes out without a point, and TOML would read it as an integer: 3.0 gives "3"
  // and becomes "3.0". Text with an exponent, such as "1e+30", is a TOML float already and stays
  // as it is.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// Appends `raw` as a quoted one-line TOML basic string. The text passes through the UTF-8
// conversion first, as a TOML document must be valid UTF-8; the loop then works byte by byte.
void toml_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string text = foundation::to_utf8_lossy(raw);
  out += '"';
  for (const char ch : text) {
    // Plain `char` may be signed, and a byte of a multi-byte character would then be negative and
    // pass the `< 0x20` test below. As unsigned, such bytes are 0x80 or more and are copied
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The two text forms differ in their punctuation, their strings and
// floats, and in what stands for an absent value.
struct TomlStyle {
  // Known at compile time, so the shared templates can choose between the forms with `if
  // constexpr` or a constant condition.
  static constexpr bool json = false;
  static void string(std::string& out, std::string_view s) { toml_string(out, s); }
  static void number(std::string& out, double v) { out += toml_float(v); }
  // The key goes out bare, without quotes or escapes, so `k` must be a valid TOML bare key.
  // `first` leaves out the separator that would otherwise precede it.
  static void key(std::string& out, std::string_view k, bool first) {
    out += first ? "" : ", ";
    out += k;
    out += " = ";
  }
  static constexpr const char* open = "{ ";
  static constexpr const char* close = " }";
};

// Offers the same member names and signatures as TomlStyle, since the templates below are written
// against both; a member added to one for their use is needed in the other.
struct JsonStyle {
  static constexpr bool json = true;
  static void string(std::string& out, std::string_view s) { foundation::append_json_string(out, s); }
  static void number(std::string& out, double v) { out += foundation::format_f64(v); }
  static void key(std::string& out, std::string_view k, bool first) {
    if (!first) out += ',';
    foundation::append_json_string(out, k);
    out += ':';
  }
  static constexpr const char* open = "{";
  static constexpr const char* close = "}";
};

// Writes a tagged section as one inline object, driven by the descriptor table: each payload field
// names a slot, and the `get_field` overload for T fetches its value. `variant` indexes
// `u.variants`, so it must be below that list's size.
template <class Style, class T>
void write_section(std::string& out, const UnionDesc& u, std::size_t variant, const T& t) {
  const auto& desc = u.variants[variant];
  out += Style::open;
  Style::key(out, u.tag_key, true);
  Style::string(out, desc.file_name);
  for (const auto& field : desc.fields) {
    const reading::FieldValue v = reading::get_field(t, field.slot);
    // An unset optional flag is the one payload value that can be absent. JSON keeps its key with
    // null; TOML has no null, so there the key is left out altogether.
    if (field.type == FieldType::OptBool && !v.b) {
      if constexpr (Style::json) {
        Style::key(out, field.key, false);
        out += "null";
      }
      continue;
    }
    Style::key(out, field.key, false);
    // The field type decides which member of FieldValue is read: `f` for floats, `i` for I32, `s`
    // for strings, `b` for the flag, and `u` for unsigned numbers and named values.
    switch (field.type) {
      case FieldType::F64:
        Style::number(out, v.f);
        break;
      case FieldType::U8:
      case FieldType::U32:
      case FieldType::Usize:
        out += std::to_string(v.u);
        break;
      case FieldType::I32:
        out += std::to_string(v.i);
        break;
      case FieldType::String:
        Style::string(out, v.s);
        break;
      case FieldType::OptBool:
        // The dereference holds because an empty `b` has already left through the `continue`
        // above.
        out += *v.b ? "true" : "false";
        break;
      // For this and the next three types `u` is a position in the matching name list, so the text
      // written is the name at that position; with `u` at 1, the second name is written.
      case FieldType::Deck:
        Style::string(out, reading::deck_desc().names[v.u]);
        break;
      case FieldType::Jog:
        Style::string(out, reading::jog_mode_desc().names[v.u]);
        break;
      case FieldType::Stem:
        Style::string(out, reading::stems_desc().names[v.u]);
        break;
      case FieldType::Field:
        Style::string(out, reading::display_field_desc().names[v.u]);
        break;
    }
  }
  out += Style::close;
}

// The enum value itself serves as the index into the descriptor's variants, so the enumerators and
// the table must stay in the same order. The same holds for the two wrappers below.
template <class Style>
void action(std::string& out, const MidiAction& a) {
  write_section<Style>(out, reading::action_desc(), static_cast<std::size_t>(a.type), a);
}
template <class Style>
void led_source(std::string& out, const LedSource& s) {
  write_section<Style>(out, reading::led_source_desc(), static_cast<std::size_t>(s.kind), s);
}
template <class Style>
void display_content(std::string& out, const DisplayContent& c) {
  write_section<Style>(out, reading::display_content_desc(), static_cast<std::size_t>(c.kind), c);
}

// The input bounds are written as plain integers, while the output bounds go through the style's
// float writer, so in TOML an output of 1 appears as 1.0.
template <class Style>
void value_mapping(std::string& out, const ValueMapping& m) {
  out += Style::open;
  Style::key(out, "input_min", true);
  out += std::to_string(m.input_min);
  Style::key(out, "input_max", false);
  out += std::to_string(m.input_max);
  Style::key(out, "output_min", false);
  Style::number(out, m.output_min);
  Style::key(out, "output_max", false);
  Style::number(out, m.output_max);
  Style::key(out, "curve", false);
  Style::string(out, name_of(m.curve));
  out += Style::close;
}

// Writes the brackets and separators only; `item` must append its element to the same `out`
// itself. An empty list gives "[]".
template <class Style, class T, class F>
void array(std::string& out, const std::vector<T>& items, F&& item) {
  out += '[';
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += Style::json ? "," : ", ";
    item(items[k]);
  }
  out += ']';
}

// ---- TOML -------------------------------------------------------------------

void toml_line(std::string& out, std::string_view key) {
  out += key;
  out += " = ";
}

// An absent value writes no line, while a present but empty string still writes the key with "". A
// plain string converts to a filled optional, so `device_name` gets its line every time.
void toml_string_line(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  toml_line(out, key);
  toml_string(out, *v);
  out += '\n';
}

}  // namespace

// Order matters here: in TOML a key after a table header belongs to that table, so the top-level
// keys must all be written before the first [[...]] header.
std::string write_mapping_toml(const MappingConfig& c) {
  std::string out;
  out.reserve(256 + c.mappings.size() * 200);
  toml_line(out, "version");
  out += std::to_string(c.version);
  out += '\n';
  toml_string_line(out, "device_name", c.device_name);
  toml_string_line(out, "match_pattern", c.match_pattern);
  toml_string_line(out, "author", c.author);
  if (c.tested) {
    toml_line(out, "tested");
    out += *c.tested ? "true\n" : "false\n";
  }
  toml_string_line(out, "source_url", c.source_url);
  toml_string_line(out, "unsupported_reason", c.unsupported_reason);
  // Written as an inline table, not under a header of its own, which would take in the `mappings =
  // []` line that may follow.
  if (c.device) {
    out += "device = { name_patterns = ";
    array<TomlStyle>(out, c.device->name_patterns, [&](const std::string& s) { toml_string(out, s); });
    out += " }\n";
  }
  // With no elements there would be no [[mappings]] header and the key would vanish; the explicit
  // empty array keeps it. The other two lists simply leave nothing when empty.
  if (c.mappings.empty()) out += "mappings = []\n";
  for (const MidiMapping& m : c.mappings) {
    out += "\n[[mappings]]\n";
    toml_line(out, "event_type");
    toml_string(out, name_of(m.event_type));
    // The leading line break ends the `event_type` line, as `toml_string` adds none. The lines
    // that follow work the same way until the one after `deck`.
    out += "\nchannel = " + std::to_string(m.channel);
    out += "\nnote_or_cc = " + std::to_string(m.note_or_cc);
    out += "\naction = ";
    action<TomlStyle>(out, m.action);
    out += "\ndeck = ";
    toml_string(out, name_of(m.deck));
    out += '\n';
    if (m.value_mapping) {
      toml_line(out, "value_mapping");
      value_mapping<TomlStyle>(out, *m.value_mapping);
      out += '\n';
    }
    out += m.enabled ? "enabled = true\n" : "enabled = false\n";
    if (m.shift_layer) out += "shift_layer = " + std::to_string(*m.shift_layer) + "\n";
    if (m.jog_mode) {
      toml_line(out, "jog_mode");
      toml_string(out, name_of(*m.jog_mode));
      out += '\n';
    }
    toml_string_line(out, "label", m.label);
    toml_string_line(out, "comment", m.comment);
  }
  for (const LedMapping& l : c.led_feedback) {
    out += "\n[[led_feedback]]\n";
    toml_line(out, "event_type");
    toml_string(out, name_of(l.event_type));
    out += "\nchannel = " + std::to_string(l.channel);
    out += "\nnote_or_cc = " + std::to_string(l.note_or_cc);
    out += "\nsource = ";
    led_source<TomlStyle>(out, l.source);
    out += "\non_value = " + std::to_string(l.on_value);
    out += "\noff_value = " + std::to_string(l.off_value) + "\n";
  }
  for (const DisplayMapping& d : c.display) {
    out += "\n[[display]]\n";
    // A present but empty prefix is written as [], which keeps it distinct from an absent one.
    // Bytes appear as decimal numbers: 0xF0, 0x01 gives [240, 1].
    if (d.sysex_prefix) {
      toml_line(out, "sysex_prefix");
      array<TomlStyle>(out, *d.sysex_prefix, [&](std::uint8_t b) { out += std::to_string(b); });
      out += '\n';
    }
    if (d.nrpn_param) {
      out += "nrpn_param = [" + std::to_string((*d.nrpn_param)[0]) + ", " + std::to_string((*d.nrpn_param)[1]) + "]\n";
    }
    out += "content = ";
    display_content<TomlStyle>(out, d.content);
    out += '\n';
    if (d.max_chars) out += "max_chars = " + std::to_string(*d.max_chars) + "\n";
  }
  return out;
}

// ---- JSON -----------------------------------------------------------------------

namespace {

// Puts a comma before the key, so it may be used only once the object already has a member.
void json_key(std::string& out, std::string_view key) { JsonStyle::key(out, key, false); }

// Leaves the key out when the value is absent, in contrast to `json_nullable` below, which keeps
// the key and writes null.
void json_optional_string(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  json_key(out, key);
  foundation::append_json_string(out, *v);
}

template <class T>
void json_nullable(std::string& out, std::string_view key, const std::optional<T>& v, auto&& write) {
  json_key(out, key);
  if (v) {
    write(*v);
  } else {
    out += "null";
  }
}

}  // namespace

// Follows the key order of the TOML writer. `version` is part of the opening literal, so each
// later member can begin with its comma unconditionally.
std::string write_mapping_json(const MappingConfig& c) {
  std::string out;
  out.reserve(256 + c.mappings.size() * 200);
  out += "{\"version\":" + std::to_string(c.version);
  json_key(out, "device_name");
  foundation::append_json_string(out, c.device_name);
  json_optional_string(out, "match_pattern", c.match_pattern);
  json_optional_string(out, "author", c.author);
  if (c.tested) out += *c.tested ? ",\"tested\":true" : ",\"tested\":false";
  json_optional_string(out, "source_url", c.source_url);
  json_optional_string(out, "unsupported_reason", c.unsupported_reason);
  if (c.device) {
    out += ",\"device\":{\"name_patterns\":";
    array<JsonStyle>(out, c.device->name_patterns,
                     [&](const std::string& s) { foundation::append_json_string(out, s); });
    out += '}';
  }
  json_key(out, "mappings");
  // The lambda appends to the same `out` that `array` is filling, so each object lands between the
  // separators without a temporary string.
  array<JsonStyle>(out, c.mappings, [&](const MidiMapping& m) {
    out += "{\"event_type\":";
    foundation::append_json_string(out, name_of(m.event_type));
    out += ",\"channel\":" + std::to_string(m.channel);
    out += ",\"note_or_cc\":" + std::to_string(m.note_or_cc);
    out += ",\"action\":";
    action<JsonStyle>(out, m.action);
    json_key(out, "deck");
    foundation::append_json_string(out, name_of(m.deck));
    if (m.value_mapping) {
      json_key(out, "value_mapping");
      value_mapping<JsonStyle>(out, *m.value_mapping);
    }
    out += m.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    if (m.shift_layer) out += ",\"shift_layer\":" + std::to_string(*m.shift_layer);
    if (m.jog_mode) {
      json_key(out, "jog_mode");
      foundation::append_json_string(out, name_of(*m.jog_mode));
    }
    json_optional_string(out, "label", m.label);
    json_optional_string(out, "comment", m.comment);
    out += '}';
  });
  // Unlike `mappings`, which is written even as [], this list and `display` lose their key when
  // empty.
  if (!c.led_feedback.empty()) {
    json_key(out, "led_feedback");
    array<JsonStyle>(out, c.led_feedback, [&](const LedMapping& l) {
      out += "{\"event_type\":";
      foundation::append_json_string(out, name_of(l.event_type));
      out += ",\"channel\":" + std::to_string(l.channel);
      out += ",\"note_or_cc\":" + std::to_string(l.note_or_cc);
      out += ",\"source\":";
      led_source<JsonStyle>(out, l.source);
      out += ",\"on_value\":" + std::to_string(l.on_value);
      out += ",\"off_value\":" + std::to_string(l.off_value) + "}";
    });
  }
  if (!c.display.empty()) {
    json_key(out, "display");
    array<JsonStyle>(out, c.display, [&](const DisplayMapping& d) {
      out += '{';
      // As the first member of its object this key must have no comma before it, so it cannot go
      // through `json_nullable` and its null is written by hand.
      JsonStyle::key(out, "sysex_prefix", true);
      if (d.sysex_prefix) {
        array<JsonStyle>(out, *d.sysex_prefix, [&](std::uint8_t b) { out += std::to_string(b); });
      } else {
        out += "null";
      }
      json_nullable(out, "nrpn_param", d.nrpn_param, [&](const std::array<std::uint8_t, 2>& p) {
        out += "[" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "]";
      });
      json_key(out, "content");
      display_content<JsonStyle>(out, d.content);
      json_nullable(out, "max_chars", d.max_chars, [&](std::uint8_t n) { out += std::to_string(n); });
      out += '}';
    });
  }
  out += '}';
  return out;
}

// Yields the same text that stands under "action" in the full JSON document, since both use the
// same template.
std::string write_action_json(const MidiAction& a) {
  std::string out;
  action<JsonStyle>(out, a);
  return out;
}

}  // namespace torvex::midi_mapping

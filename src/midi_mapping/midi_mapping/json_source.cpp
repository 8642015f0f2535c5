// Mapping records from JSON: text through the strict parser (keys in
// written order, repeated keys kept for the readers to refuse, nesting
// bounded, byte ranges kept), parsed values through their sorted keys.

#include "strict_json/content.h"

#include "midi_mapping/midi_mapping.h"
#include "midi_mapping/reading.h"

namespace torvex::midi_mapping {

namespace {

using reading::BufferedValue;
using Kind = BufferedValue::Kind;

// Strings and keys are moved out, so `c` is used up by the call. Only the member belonging to the
// kind is set, which is why `out` must be a fresh value. The recursion goes as deep as the content
// is nested.
void convert(strict_json::Content& c, BufferedValue& out, bool spans) {
  using CK = strict_json::Content::Kind;
  // Offsets mean something only for content parsed from text; for parsed JSON values the span is
  // left unset.
  if (spans) {
    out.has_span = true;
    out.span = Span{c.begin, c.end};
  }
  switch (c.kind) {
    case CK::Null:
      out.kind = Kind::Null;
      return;
    case CK::Bool:
      out.kind = Kind::Bool;
      out.boolean = c.boolean;
      return;
    // The three number kinds are passed on separately, so a large integer loses no digits by going
    // through a double.
    case CK::Unsigned:
      out.kind = Kind::Unsigned;
      out.u = c.u;
      return;
    case CK::Signed:
      out.kind = Kind::Signed;
      out.i = c.i;
      return;
    case CK::Float:
      out.kind = Kind::Float;
      out.f = c.f;
      return;
    case CK::String:
      out.kind = Kind::String;
      out.str = std::move(c.str);
      return;
    case CK::Seq:
      out.kind = Kind::Seq;
      out.seq.resize(c.seq.size());
      for (std::size_t k = 0; k < c.seq.size(); ++k) convert(c.seq[k], out.seq[k], spans);
      return;
    case CK::Map:
      // The entries go into a list rather than a keyed map, which keeps their order and lets a
      // repeated key reach the readers.
      out.kind = Kind::Map;
      out.map.resize(c.map.size());
      for (std::size_t k = 0; k < c.map.size(); ++k) {
        out.map[k].key = std::move(c.map[k].first);
        convert(c.map[k].second, out.map[k].value, spans);
      }
      return;
  }
}

// " at line L column C" of a byte offset, as the JSON parser marks its own
// errors: the column counts the bytes of the line up to the offset.
std::string position_text(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t k = 0; k < index && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Joins the two stages, parsing and reading. The readers report a failure by throwing ReadFailure,
// which is turned into an error result here so that callers handle just one form of failure.
template <class T, class Read>
foundation::Result<T> read_text(std::string_view text, Read&& read) {
  auto parsed = strict_json::parse_json(text);
  // The parser's message is passed on unchanged, since adding a position here would give it two.
  if (auto* failure = std::get_if<strict_json::ParseFailure>(&parsed)) return foundation::Error(failure->message);
  BufferedValue root;
  convert(std::get<strict_json::Parsed>(parsed).root, root, true);
  try {
    return read(root, reading::Form::JsonText);
  } catch (const reading::ReadFailure& f) {
    // The position is the end of the offending value, not its start. A failure without a span
    // points to the end of the text: column 12 for a single line of 12 bytes.
    const std::size_t at = f.span ? f.span->end : text.size();
    return foundation::Error(f.message + position_text(text, at));
  }
}

template <class T, class Read>
foundation::Result<T> read_value(const nlohmann::json& value, Read&& read) {
  std::string problem;
  auto content = strict_json::from_json_value(value, problem);
  if (!content) return foundation::Error(problem);
  BufferedValue root;
  // The conversion takes its strings from the local content, so the caller's JSON value stays as
  // it was.
  convert(*content, root, false);
  try {
    return read(root, reading::Form::JsonValue);
  } catch (const reading::ReadFailure& f) {
    return foundation::Error(f.message);
  }
}

}  // namespace

// The record type has to be named, as it appears only in the result and cannot be deduced from the
// arguments.
foundation::Result<MappingConfig> read_mapping_json(std::string_view text) {
  return read_text<MappingConfig>(text, reading::read_config);
}

foundation::Result<MappingConfig> read_mapping_json_value(const nlohmann::json& value) {
  return read_value<MappingConfig>(value, reading::read_config);
}

foundation::Result<MidiAction> read_action_json(std::string_view text) {
  return read_text<MidiAction>(text, reading::read_action);
}

foundation::Result<MidiAction> read_action_json_value(const nlohmann::json& value) {
  return read_value<MidiAction>(value, reading::read_action);
}

}  // namespace torvex::midi_mapping

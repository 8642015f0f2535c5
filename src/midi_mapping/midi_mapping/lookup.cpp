// Binding lookup, value extraction and the port-name score.

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping {

namespace {

// The message's raw 7-bit value; a pitch bend is scaled to 0..126.
std::uint8_t raw_value(const MidiEvent& event) noexcept {
  if (event.kind != MidiEvent::Kind::PitchBend) return event.value;
  const auto sum =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(event.bend) + 8192u));
  // A bend of -8192 gives 0, the centre 8192 / 16384 * 127 = 63.5, so 63, and 8191 gives 126. With
  // an input range of 0..127 a full upward bend therefore stays just below the output's end.
  const double raw = std::floor(static_cast<double>(sum) / 16384.0 * 127.0);
  // A bend beyond the 14-bit range can wrap to a negative sum above, which ends as 0 here.
  if (!(raw > 0.0)) return 0;
  if (raw >= 255.0) return 255;
  return static_cast<std::uint8_t>(raw);
}

std::string_view trim(std::string_view s) { return foundation::trim_unicode_space(s); }

}  // namespace

std::optional<double> MidiMapping::extract_value(const MidiEvent& event) const noexcept {
  if (!value_mapping) return std::nullopt;
  const ValueMapping& m = *value_mapping;
  const std::uint8_t raw = raw_value(event);
  double f = 0.0;
  // An empty or reversed input range would divide by zero or a negative number; instead the
  // fraction stays 0 and the result is output_min.
  if (m.input_max > m.input_min) {
    // Computed as int so that a value below input_min becomes 0 instead of wrapping. For input
    // 20..120, a raw 70 gives 50 / 100 = 0.5, which the exponential curve turns into 0.25 and the
    // logarithmic one into about 0.71.
    const int above = std::max(static_cast<int>(raw) - static_cast<int>(m.input_min), 0);
    f = static_cast<double>(above) / static_cast<double>(m.input_max - m.input_min);
  }
  f = std::min(f, 1.0);
  switch (m.curve) {
    case MappingCurve::Linear:
      break;
    case MappingCurve::Exponential:
      f = f * f;
      break;
    case MappingCurve::Logarithmic:
      f = std::sqrt(f);
      break;
  }
  // output_min may be the larger one, which reverses the control: from 1 down to 0, a fraction of
  // 0.25 gives 0.75.
  return m.output_min + f * (m.output_max - m.output_min);
}

void MappingConfig::find_mappings(const MidiEvent& event, std::vector<const MidiMapping*>& out) const {
  out.clear();
  // One pass of byte comparisons, the kind first, which most bindings
  // already fail: the loop runs for every message on the controller's
  // thread. The message's fields are taken into locals first, since the
  // list's growth could otherwise be thought to change them.
  const auto kind = static_cast<MidiEventType>(event.kind);
  // The cast above works because MidiEvent::Kind and MidiEventType list the same kinds in the same
  // order. A bend carries no number, so a binding's note_or_cc is ignored for it.
  const bool bend = kind == MidiEventType::PitchBend;
  const std::uint8_t channel = event.channel;
  const std::uint8_t number = event.number;
  const MidiMapping* const end = mappings.data() + mappings.size();
  for (const MidiMapping* m = mappings.data(); m != end; ++m) {
    if (m->event_type == kind && m->channel == channel && (bend || m->note_or_cc == number) && m->enabled) {
      out.push_back(m);
    }
  }
}

std::vector<const MidiMapping*> MappingConfig::find_mappings(const MidiEvent& event) const {
  std::vector<const MidiMapping*> out;
  find_mappings(event, out);
  return out;
}

// The action and deck are copied, so the result stays usable after the config changes, unlike the
// pointers of find_mappings.
std::vector<ResolvedAction> resolve_event(const MappingConfig& config, const MidiEvent& event) {
  std::vector<ResolvedAction> out;
  for (const MidiMapping* m : config.find_mappings(event)) {
    out.push_back(ResolvedAction{m->extract_value(event), m->action, m->deck});
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  const std::string valid = foundation::to_utf8_lossy(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
  // The root locale makes the result independent of the host's language; Turkish rules, for
  // example, would lower "I" differently.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Besides decimal digits this accepts number characters such as Roman numerals and fractions.
bool is_letter_or_digit(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The name pieces come from the first source present: the device's patterns, then match_pattern,
// then device_name. A later source is no fallback when the chosen one fails to match.
std::optional<std::size_t> MappingConfig::match_specificity(std::string_view port_name) const {
  const std::string port = lower_unicode(port_name);
  std::vector<std::string> pieces;
  if (device && !device->name_patterns.empty()) {
    for (const std::string& p : device->name_patterns) pieces.push_back(lower_unicode(trim(p)));
  } else if (match_pattern) {
    const std::string lowered = lower_unicode(*match_pattern);
    std::string_view rest = lowered;
    // Splits at each bar, so "Foo | Bar" gives "foo" and "bar". Empty pieces, as from a doubled
    // bar, are skipped in the scoring below.
    for (;;) {
      const auto bar = rest.find('|');
      pieces.emplace_back(trim(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  } else {
    const std::string lowered = lower_unicode(device_name);
    std::string piece;
    auto flush = [&]() {
      // Short words would match too many ports. "Deck Pro 4000" leaves "deck" and "4000" but not
      // "pro". The limit counts bytes and does not apply to explicit patterns.
      if (piece.size() >= 4) pieces.push_back(piece);
      piece.clear();
    };
    for (std::size_t i = 0; i < lowered.size();) {
      const std::size_t start = i;
      const int c = foundation::next_code_point(lowered, i);
      if (c >= 0 && is_letter_or_digit(static_cast<char32_t>(c))) {
        piece.append(lowered, start, i - start);
      } else {
        flush();
      }
    }
    // A name that ends in a letter or digit has no separator to close its last piece.
    flush();
  }
  std::optional<std::size_t> best;
  for (const std::string& p : pieces) {
    if (p.empty() || port.find(p) == std::string::npos) continue;
    // The longest hit wins so that maps can be ranked: on a port named "Deck Pro", the piece "deck
    // pro" scores 8 and "deck" only 4.
    if (!best || p.size() > *best) best = p.size();
  }
  return best;
}

}  // namespace torvex::midi_mapping

// JSON forms of the effect state records and of the effect enumerations.
// Kept apart from the processors: the audio path never needs any of this.

#include <array>

#include "effects/delay.h"
#include "effects/effect_type.h"
#include "effects/eq.h"
#include "effects/filter.h"
#include "effects/flanger.h"
#include "effects/gater.h"
#include "effects/phaser.h"
#include "effects/reverb.h"
#include "effects/roll.h"
#include "foundation/json.h"

namespace torvex::effects {

namespace {

// Records refuse anything but an object, naming the record as the message
// of a typed reader would ("invalid type: integer `5`, expected struct X").
template <class R>
void read_record(const nlohmann::json& j, R& out, std::string_view name) {
  if (!j.is_object()) foundation::throw_invalid_type(j, name);
  // The foundation:: qualifier matters: an unqualified call would find the record's own
  // read_json_value by argument-dependent lookup, which calls read_record again without end.
  foundation::read_json_value(j, out);
}

// A table of enum values and their texts, searched in order in both directions. The order matters:
// the first entry is the fallback of name, and unknown_variant lists the texts as they stand.
// Returned views point at the table's string literals, so they stay valid.
template <class E, std::size_t N>
struct NamedEnum {
  std::array<std::pair<E, std::string_view>, N> names;

  std::string_view name(E value) const noexcept {
    for (const auto& [v, n] : names) {
      if (v == value) return n;
    }
    // A value outside the table, such as one cast from a bad number, gets the first entry's text
    // instead of an error.
    return names[0].second;
  }
  // The match is exact and case-sensitive: "reverb" is found, "Reverb" is not.
  std::optional<E> find(std::string_view text) const noexcept {
    for (const auto& [v, n] : names) {
      if (n == text) return v;
    }
    return std::nullopt;
  }
  // For `notch` among the filter types this gives: unknown variant `notch`, expected one of
  // `lowpass`, `highpass`, `bandpass`.
  std::string unknown_variant(std::string_view text) const {
    std::string msg = "unknown variant `" + std::string(text) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) msg += ", ";
      msg += "`" + std::string(names[i].second) + "`";
    }
    return msg;
  }
  // Writes out only after a match, so unknown text raises an error and leaves the caller's value
  // as it was.
  void read(const nlohmann::json& j, E& out, std::string_view expected) const {
    if (!j.is_string()) foundation::throw_invalid_type(j, expected);
    const auto& text = j.get_ref<const std::string&>();
    if (auto v = find(text)) {
      out = *v;
      return;
    }
    throw foundation::JsonReadError(unknown_variant(text));
  }
};

// The outer braces are for NamedEnum, the next for its std::array, and the inner for the array
// inside that. Lowpass comes first and so is the fallback name, in line with the default of
// filter_type_from_code.
constexpr NamedEnum<filter::FilterType, 3> kFilterTypes{{{
    {filter::FilterType::Lowpass, "lowpass"},
    {filter::FilterType::Highpass, "highpass"},
    {filter::FilterType::Bandpass, "bandpass"},
}}};

// The count must be kept equal to the number of entries: too small does not compile, while too
// large leaves value-initialized pairs with empty names that would show up in the error list.
constexpr NamedEnum<EffectType, 8> kEffectTypes{{{
    {EffectType::Eq, "eq"},
    {EffectType::Filter, "filter"},
    {EffectType::Flanger, "flanger"},
    {EffectType::Phaser, "phaser"},
    {EffectType::Roll, "roll"},
    {EffectType::Gater, "gater"},
    {EffectType::Delay, "delay"},
    {EffectType::Reverb, "reverb"},
}}};

}  // namespace

std::string_view to_string(EffectType type) noexcept { return kEffectTypes.name(type); }
std::optional<EffectType> effect_type_from_string(std::string_view text) noexcept { return kEffectTypes.find(text); }
// Goes through to_string, so a value outside the table is written as "eq" and not refused.
void write_json_text(std::string& out, EffectType type) { foundation::append_json_string(out, to_string(type)); }
nlohmann::json make_json_value(EffectType type) { return nlohmann::json(std::string(to_string(type))); }
void read_json_value(const nlohmann::json& j, EffectType& out) { kEffectTypes.read(j, out, "enum EffectType"); }

namespace filter {

std::string_view to_string(FilterType type) noexcept { return kFilterTypes.name(type); }

// Reports unknown text as an Error in the result, where the JSON reader throws; both carry the
// same message.
foundation::Result<FilterType> filter_type_from_string(std::string_view text) {
  if (auto type = kFilterTypes.find(text)) return *type;
  return foundation::Error(kFilterTypes.unknown_variant(text));
}

// Accepts every byte: 1 and 2 have their own types, and 0 or anything from 3 up reads as Lowpass.
FilterType filter_type_from_code(std::uint8_t code) noexcept {
  switch (code) {
    case 1:
      return FilterType::Highpass;
    case 2:
      return FilterType::Bandpass;
    default:
      return FilterType::Lowpass;
  }
}

void write_json_text(std::string& out, FilterType type) { foundation::append_json_string(out, to_string(type)); }
nlohmann::json make_json_value(FilterType type) { return nlohmann::json(std::string(to_string(type))); }
void read_json_value(const nlohmann::json& j, FilterType& out) { kFilterTypes.read(j, out, "enum FilterType"); }
void read_json_value(const nlohmann::json& j, FilterState& out) { read_record(j, out, "struct FilterState"); }

}  // namespace filter

namespace eq {
// The record readers sit in each record's own namespace so that an unqualified call finds them
// through the argument type. The text passed along is used for the type error only.
void read_json_value(const nlohmann::json& j, EqState& out) { read_record(j, out, "struct EqState"); }
}  // namespace eq
namespace flanger {
void read_json_value(const nlohmann::json& j, FlangerState& out) { read_record(j, out, "struct FlangerState"); }
}  // namespace flanger
namespace phaser {
void read_json_value(const nlohmann::json& j, PhaserState& out) { read_record(j, out, "struct PhaserState"); }
}  // namespace phaser
namespace roll {
// Makes no range check of its own: RollProcessor clamps period_ms and mix where it uses them, and
// its state() returns the values as they were set.
void read_json_value(const nlohmann::json& j, RollState& out) { read_record(j, out, "struct RollState"); }
}  // namespace roll
namespace gater {
void read_json_value(const nlohmann::json& j, GaterState& out) { read_record(j, out, "struct GaterState"); }
}  // namespace gater
namespace delay {
void read_json_value(const nlohmann::json& j, DelayState& out) { read_record(j, out, "struct DelayState"); }
}  // namespace delay
namespace reverb {
// Likewise unchecked here; ReverbProcessor::set_state clamps mix, room_size and damping when the
// record is applied.
void read_json_value(const nlohmann::json& j, ReverbState& out) { read_record(j, out, "struct ReverbState"); }
}  // namespace reverb

}  // namespace torvex::effects

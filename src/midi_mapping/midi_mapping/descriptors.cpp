// The member tables of the three tagged unions and the names of the
// enumerations: the one place that says which variants exist, in which
// order, and which payload keys each carries.

#include <string>

#include "midi_mapping/midi_mapping.h"
#include "midi_mapping/reading.h"

namespace torvex::midi_mapping {

namespace reading {

namespace {

// Several keys share one slot, because MidiAction keeps a single `amount` for seconds, position,
// value, rate, delta, db and factor. One variant can therefore carry at most one Slot::Amount
// field.
PayloadField req(std::string_view key, FieldType type, Slot slot) { return {key, type, Presence::Required, slot}; }
// The two `enabled` builders share key, type and slot and differ only in the presence they give
// the readers, so swapping one for the other in the table changes the rule for that action.
PayloadField enabled_opt() { return {"enabled", FieldType::OptBool, Presence::Optional, Slot::Enabled}; }
PayloadField enabled_map_opt() { return {"enabled", FieldType::OptBool, Presence::MapOptional, Slot::Enabled}; }

// Takes the variants as listed, then derives from them the name list and the message texts, so
// those cannot drift from the table. The order of `names` is the order of the list, and
// name_of(ActionType) depends on that.
UnionDesc make_union(std::string_view tag, std::string_view name, std::vector<VariantDesc> variants) {
  UnionDesc u{tag, name, std::move(variants), {}, "internally tagged enum " + std::string(name)};
  for (auto& v : u.variants) {
    // The list holds the spelling used in files while the text below uses the message spelling: an
    // LED source is listed as "hot_cue_present" but described as LedSource::HotCuePresent.
    u.names.push_back(v.file_name);
    const std::size_t n = v.fields.size();
    // FxUnitParam with its three fields gives "struct variant MidiAction::FxUnitParam with 3
    // elements", TriggerCue "with 1 element", and PlayPause "with 0 elements", since only exactly
    // one takes the singular.
    v.struct_variant_text = "struct variant " + std::string(name) + "::" + std::string(v.message_name) + " with " +
                            std::to_string(n) + (n == 1 ? " element" : " elements");
  }
  return u;
}

// Actions are spelled alike in files and messages, so one name fills both members. The trailing
// empty member is the text that make_union fills in.
VariantDesc action(std::string_view name, std::vector<PayloadField> fields = {}) {
  return VariantDesc{name, name, std::move(fields), {}};
}

// The list must stay in the order of ActionType, since name_of uses the enumerator's number as the
// index: TriggerCue is 4 and so must be the fifth entry. An entry added in one place only shifts
// the names after it; kActionTypeCount has to follow as well.
UnionDesc build_actions() {
  const auto u8 = FieldType::U8;
  const auto f64 = FieldType::F64;
  // `value`, `position` and `db` differ only in the key that is read and written; their numbers
  // end in the same slot.
  const auto value = req("value", f64, Slot::Amount);
  const auto position = req("position", f64, Slot::Amount);
  const auto number = req("number", u8, Slot::Number);
  const auto unit = req("unit", u8, Slot::Unit);
  const auto stem = req("stem", FieldType::Stem, Slot::Stem);
  const auto mode = req("mode", FieldType::Jog, Slot::Mode);
  const auto db = req("db", f64, Slot::Amount);
  const auto slot = req("slot", u8, Slot::ClipSlot);
  // The same key can have another type and slot in another variant. "delta" is a float amount for
  // NudgeRate and JogTurn but a signed step count for BrowseTurn; "beats" is unsigned for Loop and
  // LoopRoll but signed for BeatJump, which can go backwards.
  return make_union("type", "MidiAction",
                    {
                        action("PlayPause"),
                        action("Play"),
                        action("Pause"),
                        action("Stop"),
                        action("TriggerCue", {number}),
                        action("SetCue", {number}),
                        action("DeleteCue", {number}),
                        action("SeekRelative", {req("seconds", f64, Slot::Amount)}),
                        action("SeekAbsolute", {position}),
                        action("SetVolume", {value}),
                        action("SetCrossfader", {position}),
                        action("SetEqLow", {value}),
                        action("SetEqMid", {value}),
                        action("SetEqHigh", {value}),
                        action("SetReverb", {value}),
                        action("SetDelay", {value}),
                        action("SelectNextTrack"),
                        action("SelectPreviousTrack"),
                        action("LoadSelectedTrack"),
                        action("TapTempo"),
                        action("BpmNudgeUp"),
                        action("BpmNudgeDown"),
                        action("Sync", {enabled_opt()}),
                        action("Keylock", {enabled_opt()}),
                        action("SetRate", {req("rate", f64, Slot::Amount)}),
                        action("NudgeRate", {req("delta", f64, Slot::Amount)}),
                        action("Loop", {req("beats", FieldType::U32, Slot::Beats), enabled_opt()}),
                        action("SetGain", {db}),
                        action("SetTrim", {db}),
                        action("SetFilter", {value}),
                        action("EqKill", {req("band", FieldType::String, Slot::Band), enabled_opt()}),
                        action("Cue"),
                        action("HeadphoneCue", {enabled_opt()}),
                        action("SetMasterVolume", {value}),
                        action("ClipLaunch", {slot}),
                        action("ClipRelease", {slot}),
                        action("StemsVolume", {stem, value}),
                        action("StemsMute", {stem, enabled_map_opt()}),
                        action("StemsSolo", {stem, enabled_map_opt()}),
                        action("FxUnitEnable", {unit, enabled_map_opt()}),
                        action("FxUnitParam", {unit, req("param", u8, Slot::Param), value}),
                        action("FxUnitSelect", {unit, req("preset", u8, Slot::Preset)}),
                        action("FxUnitMix", {unit, value}),
                        action("JogTouch", {mode}),
                        action("JogTurn", {req("delta", f64, Slot::Amount), mode}),
                        action("BrowseTurn", {req("delta", FieldType::I32, Slot::Steps)}),
                        action("BrowsePush"),
                        action("WaveformZoom", {req("direction", FieldType::I32, Slot::Steps)}),
                        action("LoopRoll", {req("beats", FieldType::U32, Slot::Beats)}),
                        action("BeatJump", {req("beats", FieldType::I32, Slot::Steps)}),
                        action("LoopMultiply", {req("factor", f64, Slot::Amount)}),
                    });
}

// File names and message names differ here, so both are spelled out instead of going through
// action(). The entries follow the order of LedSourceKind.
UnionDesc build_led_sources() {
  const auto deck = req("deck", FieldType::Deck, Slot::Deck);
  return make_union("kind", "LedSource",
                    {
                        {"mapping", "Mapping", {req("index", FieldType::Usize, Slot::Index)}, {}},
                        {"deck_play", "DeckPlay", {deck}, {}},
                        {"deck_sync", "DeckSync", {deck}, {}},
                        {"deck_cue", "DeckCue", {deck}, {}},
                        {"deck_keylock", "DeckKeylock", {deck}, {}},
                        {"hot_cue_present", "HotCuePresent", {deck, req("slot", FieldType::U8, Slot::HotCueSlot)}, {}},
                        {"fx_unit_active", "FxUnitActive", {req("unit", FieldType::U8, Slot::Unit)}, {}},
                        {"stem_muted", "StemMuted", {req("stem", FieldType::Stem, Slot::Stem)}, {}},
                        {"loop_active", "LoopActive", {deck}, {}},
                    });
}

// For the first variant "deck" is both the tag's value and a payload key, as in {"kind": "deck",
// "deck": "a", "field": "bpm"}.
UnionDesc build_display_contents() {
  const auto field = req("field", FieldType::Field, Slot::Field);
  return make_union("kind", "DisplayContent",
                    {
                        {"deck", "Deck", {req("deck", FieldType::Deck, Slot::Deck), field}, {}},
                        {"global", "Global", {field}, {}},
                    });
}

}  // namespace

// The table is built on the first call and lives until the program ends, so views of its names
// stay valid. C++ makes that first construction thread-safe. The names follow the declaration
// order of MidiEventType: ControlChange is 2 and finds "control_change".
const EnumDesc& event_type_desc() {
  static const EnumDesc d{{"note_on", "note_off", "control_change", "pitch_bend"}};
  return d;
}
const EnumDesc& deck_desc() {
  static const EnumDesc d{{"a", "b", "c", "d", "focused"}};
  return d;
}
const EnumDesc& jog_mode_desc() {
  static const EnumDesc d{{"bend", "scratch", "hold"}};
  return d;
}
const EnumDesc& curve_desc() {
  static const EnumDesc d{{"linear", "exponential", "logarithmic"}};
  return d;
}
const EnumDesc& stems_desc() {
  static const EnumDesc d{{"vocals", "drums", "bass", "other", "all"}};
  return d;
}
// Same rule as for the other name lists: the position is the enumerator's number, so TimeElapsed
// (2) must find "time_elapsed" in third place.
const EnumDesc& display_field_desc() {
  static const EnumDesc d{
      {"bpm", "key", "time_elapsed", "time_remaining", "track_title", "track_artist", "deck_name", "beat_phase"}};
  return d;
}

// A static inside the function also lets initializers of other globals ask for the table, whatever
// order they run in.
const UnionDesc& action_desc() {
  static const UnionDesc d = build_actions();
  return d;
}
const UnionDesc& led_source_desc() {
  static const UnionDesc d = build_led_sources();
  return d;
}
const UnionDesc& display_content_desc() {
  static const UnionDesc d = build_display_contents();
  return d;
}

}  // namespace reading

// In this group of overloads the enumerator itself is the index, without a range check, so a value
// cast from an outside number must be checked before it gets here.
std::string_view name_of(MidiEventType v) { return reading::event_type_desc().names[static_cast<std::size_t>(v)]; }
std::string_view name_of(DeckTarget v) { return reading::deck_desc().names[static_cast<std::size_t>(v)]; }
std::string_view name_of(JogMode v) { return reading::jog_mode_desc().names[static_cast<std::size_t>(v)]; }
std::string_view name_of(MappingCurve v) { return reading::curve_desc().names[static_cast<std::size_t>(v)]; }
std::string_view name_of(StemsChannel v) { return reading::stems_desc().names[static_cast<std::size_t>(v)]; }
std::string_view name_of(DisplayField v) { return reading::display_field_desc().names[static_cast<std::size_t>(v)]; }
// Reads the list that make_union derived from the variants, so actions have no second name table
// to maintain.
std::string_view name_of(ActionType v) { return reading::action_desc().names[static_cast<std::size_t>(v)]; }

// A velocity of 0 stays a note-on here; nothing turns it into a note-off. The unused `bend` is set
// to 0 so that equal messages compare equal.
MidiEvent MidiEvent::note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
  return MidiEvent{Kind::NoteOn, channel, note, velocity, 0};
}
MidiEvent MidiEvent::note_off(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
  return MidiEvent{Kind::NoteOff, channel, note, velocity, 0};
}
MidiEvent MidiEvent::control_change(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
  return MidiEvent{Kind::ControlChange, channel, controller, value, 0};
}
// The channel comes first here, unlike in the other three builders. Number and value stay 0: the
// binding lookup ignores the number of a bend, and value extraction reads `bend` instead of
// `value`.
MidiEvent MidiEvent::pitch_bend(std::uint8_t channel, std::int16_t bend) {
  return MidiEvent{Kind::PitchBend, channel, 0, 0, bend};
}

}  // namespace torvex::midi_mapping

// Finding the bindings a message triggers, extracting their values, and
// scoring maps against port names.

#include <gtest/gtest.h>

#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping {
namespace {

// Checks three steps between a port and an action: which bindings a message triggers, what value
// each takes from it, and how well a map fits a port name. The lookup tests build a config in
// memory and compare the actions found, in the order of the mappings list. The value and score
// tests run tables of cases, where an absent optional stands for no value or no match.
MidiMapping binding(MidiEventType type, std::uint8_t channel, std::uint8_t number, ActionType action,
                    bool enabled = true) {
  MidiMapping m;
  m.event_type = type;
  m.channel = channel;
  m.note_or_cc = number;
  m.action.type = action;
  m.enabled = enabled;
  return m;
}

TEST(Lookup, FindsEveryEnabledBindingOfTheControlInFileOrder) {
  MappingConfig c;
  c.mappings = {binding(MidiEventType::NoteOn, 0, 11, ActionType::PlayPause),
                binding(MidiEventType::NoteOff, 0, 11, ActionType::Stop),
                binding(MidiEventType::NoteOn, 0, 11, ActionType::Cue, false),
                binding(MidiEventType::NoteOn, 0, 11, ActionType::TriggerCue),
                binding(MidiEventType::PitchBend, 2, 5, ActionType::SetRate),
                binding(MidiEventType::ControlChange, 1, 11, ActionType::SetVolume)};
  // Reduces the found bindings to their action types, so a comparison checks both the selection
  // and the order.
  auto found = [&](const MidiEvent& e) {
    std::vector<ActionType> out;
    for (const MidiMapping* m : c.find_mappings(e)) out.push_back(m->action.type);
    return out;
  };
  EXPECT_EQ(found(MidiEvent::note_on(11, 100, 0)), (std::vector{ActionType::PlayPause, ActionType::TriggerCue}));
  // A note-on of velocity 0 arrives as a note-off.
  EXPECT_EQ(found(MidiEvent::note_off(11, 0, 0)), (std::vector{ActionType::Stop}));
  // The same note on channel 1 finds nothing, since the bindings for note 11 are on channel 0.
  EXPECT_EQ(found(MidiEvent::note_on(11, 100, 1)), (std::vector<ActionType>{}));
  // A pitch bend carries no control number, so the binding's 5 is ignored and the channel alone
  // decides.
  EXPECT_EQ(found(MidiEvent::pitch_bend(2, -8192)), (std::vector{ActionType::SetRate}));
  EXPECT_EQ(found(MidiEvent::pitch_bend(3, 0)), (std::vector<ActionType>{}));
  EXPECT_EQ(found(MidiEvent::control_change(11, 3, 1)), (std::vector{ActionType::SetVolume}));

  std::vector<const MidiMapping*> reused;
  c.find_mappings(MidiEvent::note_on(11, 1, 0), reused);
  // The second call must clear what the first one left. If it appended, the vector would hold
  // three pointers instead of one.
  c.find_mappings(MidiEvent::control_change(11, 3, 1), reused);
  ASSERT_EQ(reused.size(), 1u);
  // The results point into the config's own list, so they hold only while that vector is neither
  // changed nor destroyed.
  EXPECT_EQ(reused[0], &c.mappings[5]);

  auto resolved = resolve_event(c, MidiEvent::note_on(11, 100, 0));
  ASSERT_EQ(resolved.size(), 2u);
  // A binding without a value mapping still resolves to its action, just with no value.
  EXPECT_FALSE(resolved[0].value.has_value());
  EXPECT_EQ(resolved[1].action.type, ActionType::TriggerCue);
}

struct ValueCase {
  std::uint8_t input_min, input_max;
  double output_min, output_max;
  MappingCurve curve;
  MidiEvent event;
  double expected;
};

TEST(Lookup, ExtractsValuesThroughTheValueMapping) {
  const auto cc = [](std::uint8_t v) { return MidiEvent::control_change(1, v, 0); };
  // Controller 64 in 0..127 gives 64/127 = 0.50394, squared for Exponential (0.25395) and rooted
  // for Logarithmic (0.70989). Input outside the range is clamped, and an empty or reversed input
  // range gives output_min. A reversed output range inverts the control. Pitch bend is first cut
  // down to 0..127: 0 gives 8192/16384 of 127 = 63.5, truncated to 63, and 8191 gives 126, so the
  // wheel's top stays just short of output_max.
  const std::vector<ValueCase> cases{
      {0, 127, 0.0, 1.0, MappingCurve::Linear, cc(64), 0.50394},
      {0, 127, 0.0, 1.0, MappingCurve::Exponential, cc(64), 0.25395},
      {0, 127, 0.0, 1.0, MappingCurve::Logarithmic, cc(64), 0.70989},
      {0, 127, -1.0, 1.0, MappingCurve::Linear, cc(64), 0.00787},
      {64, 64, 0.3, 1.0, MappingCurve::Linear, cc(100), 0.3},
      {100, 20, 0.3, 1.0, MappingCurve::Linear, cc(100), 0.3},
      {20, 120, 0.0, 1.0, MappingCurve::Linear, cc(100), 0.8},
      {20, 120, 0.0, 1.0, MappingCurve::Linear, cc(10), 0.0},
      {20, 120, 0.0, 1.0, MappingCurve::Exponential, cc(127), 1.0},
      {20, 120, 0.0, 1.0, MappingCurve::Logarithmic, cc(127), 1.0},
      {0, 127, 1.0, 0.0, MappingCurve::Linear, cc(127), 0.0},
      {0, 127, 1.0, 0.0, MappingCurve::Linear, cc(0), 1.0},
      {0, 127, 0.0, 1.0, MappingCurve::Linear, MidiEvent::pitch_bend(0, 0), 63.0 / 127.0},
      {0, 127, 0.0, 1.0, MappingCurve::Linear, MidiEvent::pitch_bend(0, 8191), 126.0 / 127.0},
      {0, 127, 0.0, 1.0, MappingCurve::Linear, MidiEvent::pitch_bend(0, -8192), 0.0},
      {1, 127, 0.05, 1.0, MappingCurve::Linear, MidiEvent::note_on(36, 127, 0), 1.0},
  };
  for (const auto& c : cases) {
    MidiMapping m;
    m.value_mapping = ValueMapping{c.input_min, c.input_max, c.output_min, c.output_max, c.curve};
    const auto v = m.extract_value(c.event);
    ASSERT_TRUE(v.has_value());
    // The table's values are rounded to five decimals, so the tolerance is half a unit of the last
    // one.
    EXPECT_NEAR(*v, c.expected, 5e-6) << int(c.input_min) << ".." << int(c.input_max);
  }
  MidiMapping plain;
  EXPECT_FALSE(plain.extract_value(MidiEvent::pitch_bend(0, 100)).has_value());
}

struct ScoreCase {
  std::string device_name;
  std::optional<std::string> match_pattern;
  std::optional<std::vector<std::string>> name_patterns;
  std::string port;
  // Length in bytes of the text that matched, or nothing when the map does not fit the port.
  std::optional<std::size_t> score;
};

TEST(Lookup, ScoresMapsAgainstPortNames) {
  const std::vector<std::string> flx4{"ddj-flx4", "ddj flx4", "flx4", "ddj-400", "ddj 400"};
  // A non-empty name_patterns list shuts out match_pattern, while an empty list falls back to it.
  // With neither, the words of the device name are tried: "Pioneer DDJ-FLX4" scores 4 through
  // "flx4", but "DDJ" alone is too short to count. Patterns are trimmed, split at "|" and compared
  // without case. In the last case "ß" does not fold to "SS", so only "gerät" matches, and its "ä"
  // takes two bytes, giving 6.
  const std::vector<ScoreCase> cases{
      {"Pioneer DDJ-FLX4", std::nullopt, flx4, "DDJ-FLX4", 8},
      {"Numark", std::nullopt, std::vector<std::string>{"mixtrack pro fx", "mixtrack-pro-fx", "mixtrack pro"},
       "Numark Mixtrack Pro FX", 15},
      {"Pioneer DDJ-FLX4", std::nullopt, std::nullopt, "DDJ-FLX4 MIDI 1", 4},
      {"Pioneer DDJ-FLX4", std::nullopt, std::nullopt, "Pioneer", 7},
      {"Pioneer DDJ-FLX4", std::nullopt, std::nullopt, "DDJ", std::nullopt},
      {"X", std::string(" FLX4 || DDJ-400 "), std::nullopt, "ddj-400", 7},
      {"X", std::string("flx4"), std::vector<std::string>{"other"}, "flx4", std::nullopt},
      {"X", std::string("flx4"), std::vector<std::string>{}, "FLX4", 4},
      {"X", std::nullopt, std::vector<std::string>{" KONTROL S2 "}, "Traktor Kontrol S2 MK3", 10},
      {"Straße Gerät", std::nullopt, std::nullopt, "STRASSE GERÄT", 6},
  };
  for (const auto& c : cases) {
    MappingConfig m;
    m.device_name = c.device_name;
    m.match_pattern = c.match_pattern;
    if (c.name_patterns) m.device = DeviceMeta{*c.name_patterns};
    EXPECT_EQ(m.match_specificity(c.port), c.score) << c.device_name << " / " << c.port;
    // A score of any size means a match, so the yes-or-no answer must agree with the optional.
    EXPECT_EQ(m.matches_device(c.port), c.score.has_value());
  }
}

}  // namespace
}  // namespace torvex::midi_mapping

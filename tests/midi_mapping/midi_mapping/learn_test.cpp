// The web shell's learn manager and action dispatcher, on a hand-driven
// clock.

#include <gtest/gtest.h>

#include <sstream>

#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping {
namespace {

using namespace std::chrono_literals;
using State = MidiLearnState::Kind;

// Tests how one MIDI message is captured for learning, and how a dispatcher turns messages into
// actions and printed lines. Each test hands a closure from the fake clock to the object under
// test and then moves time by hand, so that timeouts are exact and no test sleeps. The dispatcher
// owns a learn manager of its own, and a message goes to that manager before the bindings are
// looked up, so a running learn swallows it. Output goes to a string stream and is compared whole.
struct FakeClock {
  // The time sits behind a shared pointer, so a copy of the clock or of its closure reads the same
  // instant. A plain time_point member would leave the manager with the start value after
  // advance().
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000s);
  MidiLearnManager::Clock clock() const {
    // Captures the pointer by value, which keeps the time alive even if the closure outlives this
    // struct.
    return [now = now] { return *now; };
  }
  // Can be const because it changes the time pointed to and not the pointer itself.
  void advance(std::chrono::nanoseconds d) const { *now += d; }
};

TEST(Learn, CapturesOneMessageWithinTheTimeOut) {
  FakeClock t;
  MidiLearnManager learn(t.clock());
  const MidiEvent press = MidiEvent::note_on(11, 100, 0);
  // With no learn started the message is refused and leaves nothing to take.
  EXPECT_FALSE(learn.process_event(press));
  EXPECT_FALSE(learn.take_captured().has_value());
  EXPECT_EQ(learn.get_state().kind, State::Inactive);

  learn.start_learn("deck_a_play");
  t.advance(2s);
  EXPECT_TRUE(learn.process_event(press));
  EXPECT_FALSE(learn.process_event(MidiEvent::note_on(12, 100, 0)));  // the first capture stays
  const auto taken = learn.take_captured();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->first, "deck_a_play");
  EXPECT_EQ(taken->second, press);
  // Taking the capture empties the manager, so a second take finds nothing and the state is
  // Inactive again.
  EXPECT_FALSE(learn.take_captured().has_value());
  EXPECT_EQ(learn.get_state().kind, State::Inactive);
}

TEST(Learn, TimesOutOnlyWhenAMessageArrivesLate) {
  FakeClock t;
  MidiLearnManager learn(t.clock());
  learn.start_learn("a");
  t.advance(10s);
  // Reading the state or trying to take a capture does not end an overdue learn. After 10s it
  // still listens, and the late message itself is what ends it.
  EXPECT_EQ(learn.get_state().kind, State::Listening);
  EXPECT_FALSE(learn.take_captured().has_value());
  EXPECT_EQ(learn.get_state().kind, State::Listening);
  EXPECT_FALSE(learn.process_event(MidiEvent::note_on(1, 1, 0)));
  EXPECT_EQ(learn.get_state().kind, State::Inactive);

  learn.start_learn("exactly");
  // The limit is inclusive: a message exactly 5s after the start is still captured.
  t.advance(5s);
  EXPECT_TRUE(learn.process_event(MidiEvent::note_on(1, 1, 0)));

  learn.start_learn("first");
  t.advance(4s);
  learn.start_learn("second");  // its own start time governs
  // Now 8s after "first" but only 4s after "second", so the capture succeeds only if the restart
  // reset the time.
  t.advance(4s);
  EXPECT_TRUE(learn.process_event(MidiEvent::note_on(1, 1, 0)));
  EXPECT_EQ(learn.take_captured()->first, "second");

  learn.start_learn("lost");
  EXPECT_TRUE(learn.process_event(MidiEvent::note_on(1, 1, 0)));
  // Starting again discards a capture that nobody took, and the manager listens afresh.
  learn.start_learn("again");
  EXPECT_EQ(learn.get_state().kind, State::Listening);
  EXPECT_TRUE(learn.process_event(MidiEvent::note_on(1, 1, 0)));
  // Cancelling drops a finished capture too, not just a pending one.
  learn.cancel_learn();
  EXPECT_FALSE(learn.take_captured().has_value());
}

// Channel and deck keep their defaults, so these bindings answer to the channel 0 events used
// below.
MidiMapping binding(ActionType type, std::uint8_t number = 11, MidiEventType event = MidiEventType::NoteOn) {
  MidiMapping m;
  m.event_type = event;
  m.note_or_cc = number;
  m.action.type = type;
  return m;
}

TEST(Dispatcher, PrintsWhatEachBindingWouldDoAndReturnsEveryAction) {
  FakeClock t;
  std::ostringstream out;
  MidiActionDispatcher d(out, t.clock());
  EXPECT_FALSE(d.get_config().has_value());
  // Without a config a message gives no actions and is no error.
  EXPECT_TRUE(d.process_event(MidiEvent::note_on(11, 1, 0)).empty());

  MappingConfig c;
  c.device_name = "X";
  MidiMapping cue = binding(ActionType::TriggerCue);
  cue.action.number = 3;
  MidiMapping eq = binding(ActionType::SetEqLow, 7, MidiEventType::ControlChange);
  eq.value_mapping = ValueMapping{0, 127, 0.0, 1.0, MappingCurve::Linear};
  MidiMapping seek = binding(ActionType::SeekRelative, 8, MidiEventType::ControlChange);
  seek.action.amount = -4.0;
  c.mappings = {binding(ActionType::PlayPause), cue, binding(ActionType::SetVolume, 12),
                binding(ActionType::Sync, 12),  eq,  seek};
  d.set_config(c);
  EXPECT_EQ(*d.get_config(), c);

  const auto both = d.process_event(MidiEvent::note_on(11, 100, 0));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].type, ActionType::PlayPause);
  EXPECT_EQ(both[1].number, 3);
  EXPECT_EQ(d.process_event(MidiEvent::note_on(12, 100, 0)).size(), 2u);  // no value, no line; Sync prints nothing
  d.process_event(MidiEvent::control_change(7, 127, 0));
  d.process_event(MidiEvent::control_change(8, 3, 0));
  // Controller 7 at 127 maps through 0..127 to 1, hence "EQ control (1)". The seek prints its own
  // amount of -4, not the controller's 3.
  EXPECT_EQ(out.str(),
            "Would execute: PlayPause\nWould execute: TriggerCue(3)\nWould execute: EQ control (1)\n"
            "Would execute: SeekRelative(-4)\n");

  d.learn_manager()->start_learn("x");
  out.str("");
  EXPECT_TRUE(d.process_event(MidiEvent::note_on(11, 100, 0)).empty());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(d.learn_manager()->get_state().kind, State::Captured);
  // Resolving directly goes past the learn manager, so both bindings of note 11 are found although
  // a capture is still waiting.
  EXPECT_EQ(d.resolve_event(MidiEvent::note_on(11, 100, 0)).size(), 2u);
}

TEST(Dispatcher, LinesOfTheVariants) {
  struct Case {
    ActionType type;
    std::optional<double> value;
    std::string line;
  };
  // An empty line means nothing is printed. SeekAbsolute needs a value for its line, ClipLaunch
  // prints none even with one, and FxUnitMix and JogTurn print a line that leaves their value out.
  const std::vector<Case> cases{
      {ActionType::SetVolume, 0.5, "Would execute: SetVolume(0.5)"},
      {ActionType::SetCrossfader, -1.0, "Would execute: SetCrossfader(-1)"},
      {ActionType::SeekAbsolute, std::nullopt, ""},
      {ActionType::SetDelay, 0.25, "Would execute: Effect control (0.25)"},
      {ActionType::LoadSelectedTrack, std::nullopt, "Would execute: Library navigation"},
      {ActionType::BpmNudgeUp, std::nullopt, "Would execute: Tempo control"},
      {ActionType::StemsMute, std::nullopt, "Would execute: Stems control"},
      {ActionType::FxUnitMix, 1.0, "Would execute: FX unit control"},
      {ActionType::JogTurn, 1.0, "Would execute: Jog wheel"},
      {ActionType::WaveformZoom, std::nullopt, "Would execute: Browser control"},
      {ActionType::LoopMultiply, std::nullopt, "Would execute: Loop/beat jump"},
      {ActionType::ClipLaunch, 1.0, ""},
      {ActionType::Keylock, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    MidiAction a;
    a.type = c.type;
    EXPECT_EQ(would_execute_line(a, c.value), c.line) << name_of(c.type);
  }
}

}  // namespace
}  // namespace torvex::midi_mapping

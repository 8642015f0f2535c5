// The applier and the tempo worker on the process-wide engine (virtual output).

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "midi_apply/midi_apply.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace torvex::midi_apply {
namespace {

using audio_engine::EngineDeck;
using midi_mapping::ActionType;
using namespace std::chrono_literals;

// Builds an action from its type and amount alone; tests that need a band, number, steps, beats or
// `enabled` set them afterwards.
MidiAction action(ActionType type, double amount = 0.0) {
  MidiAction a;
  a.type = type;
  a.amount = amount;
  return a;
}

// Gives each test a new applier on its own data directory, while the engine is the one the whole
// process uses.
class ApplierTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before running_engine(), so that the virtual output is already chosen when the engine
    // is fetched.
    test::use_virtual_output_for_process_engine();
    engine = audio_engine::running_engine();
    ASSERT_TRUE(engine);
    applier = MidiApplier::with_data_dir(dir.path());
  }
  // Returns a copy from a fresh load, so a test calls it again after each change instead of
  // keeping the result.
  audio_engine::DeckParamFrame deck(EngineDeck d) const { return engine->params().load().decks[d.index()]; }

  // Declared first and so destroyed last: the fixture lets go of the applier before the directory
  // it was given is removed.
  test::TempDir dir;
  std::shared_ptr<audio_engine::RealtimeEngine> engine;
  std::shared_ptr<MidiApplier> applier;
};

TEST_F(ApplierTest, ParameterActionsClampAndRefuseNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // `mapped` takes the place of the action's own amount when it is present: amount 0.0 with mapped
  // 1.0 sets 1.0. A `code` of 0 means done and 1 means not done, and `expected` is what the engine
  // holds afterwards.
  struct Case {
    ActionType type;
    double amount;
    std::optional<double> mapped;
    int code;
    float (*read)(const audio_engine::ParamFrame&);
    float expected;
  };
  auto volume_a = [](const audio_engine::ParamFrame& f) { return f.decks[0].volume; };
  auto gain_b = [](const audio_engine::ParamFrame& f) { return f.decks[1].gain_db; };
  auto xfader = [](const audio_engine::ParamFrame& f) { return f.crossfader_position; };
  auto master = [](const audio_engine::ParamFrame& f) { return f.master_volume; };
  // The rows run in order on one engine, and a refused row expects what an earlier row left
  // behind: volume stays at 1.0 from the second row, and gain at -96 from the clamped -120. Moving
  // a row changes what the later ones should see.
  const std::vector<Case> cases = {
      {ActionType::SetVolume, 0.3, std::nullopt, 0, volume_a, 0.3f},
      {ActionType::SetVolume, 0.0, 1.0, 0, volume_a, 1.0f},
      {ActionType::SetVolume, 0.0, 0.0 * inf, 1, volume_a, 1.0f},  // NaN: unchanged
      {ActionType::SetVolume, 0.0, inf, 1, volume_a, 1.0f},
      {ActionType::SetVolume, nan, std::nullopt, 1, volume_a, 1.0f},
      {ActionType::SetGain, 0.0, -120.0, 0, gain_b, -96.0f},
      {ActionType::SetGain, 0.0, -inf, 1, gain_b, -96.0f},
      {ActionType::SetCrossfader, 2.0, std::nullopt, 0, xfader, 1.0f},
      {ActionType::SetMasterVolume, 0.0, 0.5, 0, master, 0.5f},
  };
  for (const auto& c : cases) {
    // The lambdas capture nothing and convert to function pointers, so this comparison picks out
    // the gain rows, which read deck B.
    const auto target = c.read == gain_b ? DeckTarget::B : DeckTarget::A;
    EXPECT_EQ(applier->apply(c.mapped, action(c.type, c.amount), target), c.code) << name_of(c.type);
    EXPECT_FLOAT_EQ(c.read(engine->params().load()), c.expected) << name_of(c.type);
  }
}

TEST_F(ApplierTest, TogglesDecksAndActionsNotPerformed) {
  // "d" drives engine deck B; "focused" is deck A until the focus moves.
  EXPECT_EQ(applier->resolve_deck(DeckTarget::D), 1u);
  EXPECT_EQ(applier->resolve_deck(DeckTarget::Focused), 0u);
  // With `enabled` unset the action flips the state, so the same press twice turns the cue on and
  // then off again.
  MidiAction cue = action(ActionType::HeadphoneCue);
  EXPECT_EQ(applier->apply(std::nullopt, cue, DeckTarget::D), 0);
  EXPECT_TRUE(deck(EngineDeck::B).cue_enabled);
  EXPECT_EQ(applier->apply(std::nullopt, cue, DeckTarget::D), 0);
  EXPECT_FALSE(deck(EngineDeck::B).cue_enabled);

  MidiAction kill = action(ActionType::EqKill);
  kill.band = "low";
  EXPECT_EQ(applier->apply(std::nullopt, kill, DeckTarget::A), 0);
  EXPECT_TRUE(deck(EngineDeck::A).low_kill);
  // With `enabled` set the action states the result instead of flipping it, so a kill that is
  // already on stays on.
  kill.enabled = true;
  EXPECT_EQ(applier->apply(std::nullopt, kill, DeckTarget::A), 0);
  EXPECT_TRUE(deck(EngineDeck::A).low_kill);

  for (auto type : {ActionType::SelectNextTrack, ActionType::JogTurn, ActionType::LoopMultiply})
    EXPECT_EQ(applier->apply(1.0, action(type), DeckTarget::A), 1) << name_of(type);

  MidiAction hot = action(ActionType::TriggerCue);
  // Numbers 0 and 9 are refused, while 3 below is accepted even though nothing is stored in its
  // slot.
  for (std::uint8_t n : {std::uint8_t{0}, std::uint8_t{9}}) {
    hot.number = n;
    EXPECT_EQ(applier->apply(std::nullopt, hot, DeckTarget::A), 1);
  }
  hot.number = 3;
  EXPECT_EQ(applier->apply(std::nullopt, hot, DeckTarget::A), 0);  // empty slot
  hot.type = ActionType::SetCue;
  EXPECT_EQ(applier->apply(std::nullopt, hot, DeckTarget::A), 1);  // no track

  MidiAction jump = action(ActionType::BeatJump);
  jump.steps = -4;
  EXPECT_EQ(applier->apply(std::nullopt, jump, DeckTarget::A), 0);
  MidiAction loop = action(ActionType::Loop);
  loop.beats = 3;
  EXPECT_EQ(applier->apply(std::nullopt, loop, DeckTarget::A), 1);
}

TEST_F(ApplierTest, TempoGoesThroughTheWorkerWithinTheDeckRange) {
  // Acts as a handle on the engine's parameters and not as a detached copy: the ranges set through
  // it limit the rates the engine shows below.
  audio_engine::AtomicParams params = engine->params();
  params.set_tempo_range(EngineDeck::A, audio_engine::TempoRange::Sixteen);
  params.set_tempo_range(EngineDeck::B, audio_engine::TempoRange::Fifty);
  // Both decks are asked for 1.3, the mapped value, and not for the amount of 1.0. A range of 16
  // percent holds deck A at 1.16, while 50 percent lets deck B have all of 1.3.
  EXPECT_EQ(applier->apply(1.3, action(ActionType::SetRate, 1.0), DeckTarget::A), 0);
  EXPECT_EQ(applier->apply(1.3, action(ActionType::SetRate, 1.0), DeckTarget::B), 0);
  // apply() only hands the rate over to the worker, so the engine has to be polled. The thresholds
  // lie just under the final values, which are compared exactly afterwards.
  EXPECT_TRUE(
      test::wait_until([&] { return deck(EngineDeck::A).rate > 1.15f && deck(EngineDeck::B).rate > 1.29f; }, 5s));
  EXPECT_FLOAT_EQ(deck(EngineDeck::A).rate, 1.16f);
  EXPECT_FLOAT_EQ(deck(EngineDeck::B).rate, 1.3f);
  // The applier remembers the rate that was asked for, not the 1.16 the deck was held to.
  EXPECT_FLOAT_EQ(applier->rate(0), 1.3f);
  // A nudge reads the applier's own last rate; the release restores it.
  params.set_tempo_range(EngineDeck::A, audio_engine::TempoRange::Fifty);
  // One nudge adds 0.01 to the remembered 1.3. Deck A's range had to be widened first, or 1.31
  // would be held at 1.16 as before.
  EXPECT_EQ(applier->apply(std::nullopt, action(ActionType::BpmNudgeUp), DeckTarget::A), 0);
  EXPECT_TRUE(test::wait_until([&] { return std::abs(deck(EngineDeck::A).rate - 1.31f) < 1e-5f; }, 5s));
  // The nudge left the remembered rate alone, so there is still 1.3 to go back to.
  applier->restore_rate(0);
  EXPECT_TRUE(test::wait_until([&] { return std::abs(deck(EngineDeck::A).rate - 1.3f) < 1e-5f; }, 5s));
  // A rate that is not a number changes nothing.
  EXPECT_EQ(applier->apply(std::numeric_limits<double>::infinity(), action(ActionType::SetRate), DeckTarget::A), 1);
  EXPECT_FLOAT_EQ(applier->rate(0), 1.3f);
}

// Code 2 comes ahead of any judgement of the action: SelectNextTrack answers 1 when an engine
// runs, but 2 here.
TEST(ApplierHeadless, EveryActionAnswersNoEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir dir;
  auto applier = MidiApplier::with_data_dir(dir.path());
  for (auto type : {ActionType::Play, ActionType::SetVolume, ActionType::SelectNextTrack, ActionType::SetRate})
    EXPECT_EQ(applier->apply(0.5, action(type), DeckTarget::A), 2);
}

// A deck whose changes keep coming cannot hold the other back: with both
// slots full the deck not served last goes first, and a burst for one deck
// collapses into its newest value.
TEST(RateWorker, ServesTheOtherDeckFirstAndKeepsOnlyTheNewest) {
  // Guards `release` and `served`, which the worker's callback and the test both use.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::pair<std::size_t, float>> served;
  // The callback holds the worker in its first call until `release` is set, so both slots can fill
  // meanwhile. Without this the order served would depend on timing.
  auto worker = RateWorker::spawn([&](std::size_t deck, float rate) {
    std::unique_lock lock(m);
    served.emplace_back(deck, rate);
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(worker);
  (*worker)->dispatch(0, 1.0f);
  {
    // Waits until the worker has taken the first 1.0 out of its slot; otherwise the burst below
    // could replace it and only two calls would follow.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return served.size() == 1; }));
  }
  // The rates 1.01 to 1.20 each replace the one before in deck 0's slot, so only 1.2 is left to
  // serve.
  for (int i = 1; i <= 20; ++i) (*worker)->dispatch(0, 1.0f + static_cast<float>(i) / 100.0f);
  (*worker)->dispatch(1, 0.9f);
  {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return served.size() == 3; }));
  }
  // The worker goes before `served` is read without the lock, and the size is then checked again
  // so that a fourth call would show.
  worker->reset();
  ASSERT_EQ(served.size(), 3u);
  EXPECT_EQ(served[1], (std::pair<std::size_t, float>{1, 0.9f}));
  EXPECT_EQ(served[2].first, 0u);
  EXPECT_FLOAT_EQ(served[2].second, 1.2f);
}

}  // namespace
}  // namespace torvex::midi_apply

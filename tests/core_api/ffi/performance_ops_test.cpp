// The deck loop, hot cue, motion, platter and scratch operations: their
// check order without an engine, and their work on the process-wide engine
// on a virtual output driven by the test, with a library in a temporary folder.

#include "ffi/performance_ops.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "core_api/ffi/error_texts.h"
#include "core_api/ffi/ffi_test_support.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;


using test_support::settings_row;
using test_support::text;

// With no engine, the answer shows how far a call got: a bad deck name is reported first, then a
// bad argument, and a call with both in order ends at kNoEngine. A new check placed earlier or
// later in an operation would change one of these answers.
TEST(PerformanceOps, TheDeckFirstThenTheArgumentsThenTheEngine) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  const std::vector<std::function<std::string(std::string_view)>> every = {
      [](auto d) { return text(ffi_deck_loop(d, 4, true)); },
      [](auto d) { return text(ffi_deck_loop_state(d)); },
      [](auto d) { return text(ffi_deck_hot_cue(d, 1, "set")); },
      [](auto d) { return text(ffi_deck_hot_cues(d)); },
      [](auto d) { return text(ffi_deck_motion(d)); },
      [](auto d) { return text(ffi_platter_touch(d, true, 1.0)); },
      [](auto d) { return text(ffi_platter_settings(d, "tight", false)); },
      [](auto d) { return text(ffi_deck_scratch_pattern(d, "baby", 1, false)); },
  };
  for (const auto& op : every) {
    // The letter after d, an empty name and a doubled letter are all refused. Capital letters do
    // count as decks, as "A" shows in the cases below.
    for (const char* deck : {"e", "", "aa"}) EXPECT_EQ(op(deck), kBadDeck);
  }
  struct Case {
    std::string got, expected;
  };
  // The cases come in pairs that mark where a check stops. Three beats are refused when switching
  // a loop on but ignored when switching it off. Slot 9 with "nonsense" reports the slot, so the
  // slot is checked before the action. Actions and pattern names match in any case ("SET",
  // "CHIRP"), while the feel does not ("Tight" is refused).
  const Case cases[] = {
      {text(ffi_deck_loop("a", 3, true)), "[invalid_argument] beats must be one of [1, 2, 4, 8, 16, 32] (got 3)"},
      {text(ffi_deck_loop("a", 3, false)), kNoEngine},
      {text(ffi_deck_loop_state("A")), kNoEngine},
      {text(ffi_deck_hot_cue("a", 0, "set")), "[invalid_argument] slot must be 1-8 (got 0)"},
      {text(ffi_deck_hot_cue("a", 9, "nonsense")), "[invalid_argument] slot must be 1-8 (got 9)"},
      {text(ffi_deck_hot_cue("a", 1, "delete")), "[invalid_argument] action must be 'set', 'jump', or 'clear'"},
      {text(ffi_deck_hot_cue("a", 1, "SET")), kNoEngine},
      {text(ffi_deck_hot_cue("a", 1, "clear")), kNoEngine},
      {text(ffi_deck_motion("d")), kNoEngine},
      {text(ffi_platter_touch("b", true, 10.0)), kNoEngine},
      {text(ffi_platter_settings("b", "Tight", true)), "[invalid_argument] feel must be tight, loose, or motorized"},
      {text(ffi_platter_settings("b", "loose", true)), kNoEngine},
      {text(ffi_deck_scratch_pattern("c", "scribble", 1, true)),
       "[invalid_argument] pattern must be baby, transformer, chirp, or crab"},
      {text(ffi_deck_scratch_pattern("c", "CHIRP", 0, true)), kNoEngine},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  // The hot-cue list needs the library, not the engine.
  auto before = ffi_deck_hot_cues("a");
  // Before initialize() the list fails with NotInitialized and not with kNoEngine. Once a fresh
  // library exists it answers an empty array, still with no engine running.
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), FfiErrorKind::NotInitialized);
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  EXPECT_EQ(text(ffi_deck_hot_cues("a")), "[]");
}

// Runs the operations against a real engine whose virtual output has a manual clock, so audio
// advances only when a test calls render_buffers(). That makes playhead positions exact enough to
// compare as numbers.
class LiveDeck : public ::testing::Test {
 protected:
  // The output backend is chosen before running_engine() is asked for the engine, so that the
  // engine plays on output_. A failed ASSERT here keeps the test body from running with a null
  // engine_.
  void SetUp() override {
    audio_engine::VirtualOutputBackend::Options options;
    options.clock = audio_engine::VirtualOutputBackend::Clock::Manual;
    output_ = test::virtual_output(options);
    ASSERT_TRUE(audio_engine::use_output_backend_for_process_engine(output_));
    ASSERT_TRUE(initialize(tmp_.path().string()));
    engine_ = audio_engine::running_engine();
    ASSERT_TRUE(engine_);
  }

  // Fifteen seconds at 120 BPM, its first beat at 0.5 s.
  void load(EngineDeck deck, bool with_tempo = true) {
    // 720000 frames at 48000 per second give the fifteen seconds. At 120 BPM a beat lasts 0.5 s,
    // so beats fall on 0.5, 1.0, 1.5 and so on, up to 15.0. Without with_tempo the bpm field stays
    // as sine_audio() left it, which the loop operation treats as not analysed.
    auto audio = test::sine_audio(440.0, 720000, 0.3f, "/music/live.wav");
    if (with_tempo) audio.bpm = 120.0;
    audio.first_beat_offset_seconds = 0.5;
    engine_->load_deck_audio_direct(deck, audio, false);
  }
  // Parks deck A's playhead exactly on `frame` (a pause fades over 240 frames).
  void park(std::uint64_t frame) {
    // The seek aims 240 frames early because the playhead still runs on through the fade:
    // park(81600) seeks to 81360. The frame must be at least 240, or the unsigned subtraction
    // wraps round to a huge position.
    engine_->command(audio_engine::Seek{EngineDeck::A, frame - 240});
    engine_->command(audio_engine::Pause{EngineDeck::A});
    output_->render_buffers(4);
    // A failed ASSERT returns from this helper only, so the calling test goes on with the playhead
    // elsewhere.
    ASSERT_EQ(engine_->position_frames(EngineDeck::A), static_cast<double>(frame));
  }

  // Members are destroyed in reverse order, so the fixture lets go of its engine and output before
  // the temporary folder object goes.
  test::TempDir tmp_;
  std::shared_ptr<audio_engine::VirtualOutputBackend> output_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

// Goes through the refusals in the order a deck meets them: no track, a track without tempo, then
// a start with no audio left after it. The successful loops in between pin how start and end are
// worked out.
TEST_F(LiveDeck, LoopsAnswerTheirStateAndTheirRefusals) {
  const auto off = R"({"beats":null,"enabled":false,"end_s":null,"start_s":null})";
  EXPECT_EQ(text(ffi_deck_loop("b", 0, false)), "ok") << "off without a loop";
  EXPECT_EQ(text(ffi_deck_loop_state("b")), off);
  EXPECT_EQ(text(ffi_deck_loop("a", 4, true)), "[state_unavailable] deck has no track loaded");
  load(EngineDeck::A, false);
  EXPECT_EQ(text(ffi_deck_loop("a", 4, true)), "[state_unavailable] track has no BPM analysis; loop cannot beat-align");

  load(EngineDeck::A);
  // Frame 81600 is 1.7 s. The loop starts on the beat at 1.5 s, and four beats of 0.5 s put its
  // end at 3.5 s.
  park(81600);
  EXPECT_EQ(text(ffi_deck_loop("A", 4, true)), "ok");
  EXPECT_EQ(text(ffi_deck_loop_state("a")), R"({"beats":4,"enabled":true,"end_s":3.5,"start_s":1.5})");
  // A few frames before the end: cut at the end of the track.
  EXPECT_EQ(text(ffi_deck_loop("a", 4, false)), "ok");
  // Frame 719900 is just under 14.998 s, yet the loop starts at 14.5 and not at the nearer beat at
  // 15.0, so the start is rounded down to a beat. Thirty-two beats would end at 30.5 s, and the
  // end is cut to 15.0.
  park(720000 - 100);
  EXPECT_EQ(text(ffi_deck_loop("a", 32, true)), "ok");
  EXPECT_EQ(text(ffi_deck_loop_state("a")), R"({"beats":32,"enabled":true,"end_s":15.0,"start_s":14.5})");
  // On the track end (a seek lands on the last frame, the playhead runs on).
  EXPECT_EQ(text(ffi_deck_loop("a", 32, false)), "ok");
  // At 15.0 s the playhead stands on a beat that is also the track end. Start and end would
  // coincide, so even a loop of one beat is refused.
  engine_->command(audio_engine::Seek{EngineDeck::A, 720000});
  output_->render_buffers(1);
  engine_->command(audio_engine::Pause{EngineDeck::A});
  output_->render_buffers(3);
  EXPECT_EQ(text(ffi_deck_loop("a", 1, true)),
            "[state_unavailable] loop would be empty (start at/after track end); seek earlier or use fewer beats");
  // Three is no valid beat count, but switching off does not look at it. The state then goes back
  // to nulls, with no trace of the last loop.
  EXPECT_EQ(text(ffi_deck_loop("a", 3, false)), "ok");
  EXPECT_EQ(text(ffi_deck_loop_state("a")), off);
}

// Follows one cue through its whole life and checks both the answers and the settings row behind
// them, whose key is made of the deck letter and the slot number.
TEST_F(LiveDeck, HotCuesAreStoredJumpedToListedAndCleared) {
  EXPECT_EQ(text(ffi_deck_hot_cue("a", 3, "set")), "[state_unavailable] deck has no track loaded");
  load(EngineDeck::A);
  // 600000 frames divided by 48000 give the 12.5 s expected in the answer, the stored row and the
  // list.
  park(600000);
  EXPECT_EQ(text(ffi_deck_hot_cue("a", 3, "SET")), R"({"ok":true,"position_seconds":12.5,"slot":3})");
  EXPECT_EQ(settings_row(tmp_.path() / "music_library.db", "hot_cue.a.3"), "12.5");
  EXPECT_EQ(text(ffi_deck_hot_cues("a")), R"([{"position_seconds":12.5,"slot":3}])");

  // Moves the playhead to 1.0 s first, so that the later position can only come from the jump.
  park(48000);
  EXPECT_EQ(text(ffi_deck_hot_cue("a", 3, "Jump")), R"({"ok":true,"position_seconds":12.5,"slot":3})");
  // The jump reaches the playhead when a buffer is rendered. By then the deck may have moved on a
  // little, hence a range of 256 frames and not one exact position.
  output_->render_buffers(1);
  EXPECT_GE(engine_->position_frames(EngineDeck::A), 600000.0);
  EXPECT_LE(engine_->position_frames(EngineDeck::A), 600000.0 + 256.0);
  // Deck b has no track either, but the empty slot is what gets reported.
  EXPECT_EQ(text(ffi_deck_hot_cue("b", 5, "jump")), "[state_unavailable] hot cue slot 5 on deck b is empty");

  EXPECT_EQ(text(ffi_deck_hot_cue("a", 3, "clear")), R"({"cleared":true,"ok":true,"slot":3})");
  // Clearing a slot that is already empty gives the same answer, so a caller may repeat it freely.
  EXPECT_EQ(text(ffi_deck_hot_cue("a", 3, "clear")), R"({"cleared":true,"ok":true,"slot":3})");
  EXPECT_EQ(text(ffi_deck_hot_cues("a")), "[]");
  EXPECT_EQ(settings_row(tmp_.path() / "music_library.db", "hot_cue.a.3"), "<none>");
}

TEST_F(LiveDeck, MotionPlatterAndScratch) {
  // Although params is a local object, its setters reach the engine's shared values:
  // ffi_deck_motion() below reads what is set here.
  audio_engine::AtomicParams params = engine_->params();
  params.set_tempo_range(EngineDeck::C, audio_engine::TempoRange::Sixteen);
  params.set_deck_rate(EngineDeck::C, 1.10f);
  params.set_keylock(EngineDeck::C, true);
  // The long decimals are floats widened to double: 1.10f prints as 1.100000023841858. Computing
  // these fields in double would change the text and fail the comparison.
  EXPECT_EQ(text(ffi_deck_motion("c")),
            R"({"audible_rate":1.059999942779541,"effective_rate":1.100000023841858,"keylock":true,)"
            R"("step":1.059999942779541,"stretch_ratio":1.0,"sync_enabled":false})");
  // Deck D has no rate of its own set here, so the 1.05 in both fields comes from the sync rate,
  // again widened from a float.
  params.set_sync_enabled(EngineDeck::D, true);
  params.set_sync_rate(EngineDeck::D, 1.05f);
  auto motion = nlohmann::json::parse(*ffi_deck_motion("d"));
  EXPECT_EQ(motion["effective_rate"], 1.0499999523162842);
  EXPECT_EQ(motion["step"], 1.0499999523162842);

  // A hand rate of 10.0 is accepted but capped at 4.0, so an extreme gesture is limited and not
  // refused.
  EXPECT_EQ(text(ffi_platter_touch("a", true, 10.0)), "ok");
  EXPECT_EQ(engine_->params().platter(EngineDeck::A).hand_rate(), 4.0f);
  EXPECT_TRUE(engine_->params().platter(EngineDeck::A).touched());
  // The feel name is turned into numbers, here a tau of 0.09 and a release gain of 30, while the
  // last argument becomes the needle noise switch.
  EXPECT_EQ(text(ffi_platter_settings("a", "motorized", true)), "ok");
  const auto platter = engine_->params().platter(EngineDeck::A).snapshot();
  EXPECT_EQ(platter.tau, 0.09f);
  EXPECT_EQ(platter.release_gain, 30.0f);
  EXPECT_TRUE(platter.needle_noise);

  load(EngineDeck::B);
  // Neither 0 nor 40 as the third argument is refused. Only the answer is checked, not the sound
  // that follows.
  EXPECT_EQ(text(ffi_deck_scratch_pattern("b", "CHIRP", 0, true)), "ok");
  EXPECT_EQ(text(ffi_deck_scratch_pattern("b", "baby", 40, false)), "ok");
}

}  // namespace
}  // namespace torvex::ffi

// Deck loops and scratches through the live engine on the virtual output,
// and a keylocked deck in beat sync.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio_engine/engine_test_support.h"
#include "support/click_track.h"

namespace torvex::audio_engine {
namespace {

using test::make_engine;
using test::wait_until;

// A click track at `bpm` of `seconds`, its tempo known.
DeckAudio clicks(double bpm, double seconds, double first_beat = 0.0, const char* path = "/music/clicks.wav") {
  const auto mono = test::click_track(bpm, 48000.0, seconds, first_beat);
  DeckAudio audio;
  audio.path = path;
  audio.samples = make_sample_buffer(test::stereo(mono, mono));
  audio.bpm = bpm;
  audio.first_beat_offset_seconds = first_beat;
  return audio;
}

class ManualEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    VirtualOutputBackend::Options options;
    options.clock = VirtualOutputBackend::Clock::Manual;
    output_ = test::virtual_output(options);
    engine_ = make_engine(output_);
    ASSERT_TRUE(engine_);
  }

  // Renders about `seconds` of audio.
  void run(double seconds) { output_->render_buffers(static_cast<std::size_t>(seconds * 48000.0 / 128.0) + 1); }
  double position() const { return engine_->position_frames(EngineDeck::A); }
  float ratio() const { return engine_->params().load().decks[0].stretch_ratio; }

  std::shared_ptr<VirtualOutputBackend> output_;
  std::shared_ptr<RealtimeEngine> engine_;
};

TEST_F(ManualEngine, ALoopStartsOnTheLastBeatBeforeThePlayheadAndWraps) {
  auto refused = engine_->set_deck_loop(EngineDeck::A, 4, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "deck has no track loaded");

  DeckAudio no_tempo = clicks(120, 10);
  no_tempo.bpm.reset();
  engine_->load_deck_audio_direct(EngineDeck::A, no_tempo, false);
  EXPECT_EQ(engine_->set_deck_loop(EngineDeck::A, 4, true).error().message(),
            "track has no BPM analysis; loop cannot beat-align");
  EXPECT_EQ(engine_->set_deck_loop(EngineDeck::A, 3, true).error().message(),
            "beats must be one of [1, 2, 4, 8, 16, 32] (got 3)");

  engine_->load_deck_audio_direct(EngineDeck::A, clicks(120, 10, 0.5), false);
  engine_->command(Seek{EngineDeck::A, 81600});  // 1.7 s, and playing
  run(0.01);
  auto loop = engine_->set_deck_loop(EngineDeck::A, 4, true);
  ASSERT_TRUE(loop) << loop.error().message();
  EXPECT_EQ(*loop, (DeckLoopState{72000, 168000, 4}));
  EXPECT_EQ(engine_->deck_loop_state(EngineDeck::A), *loop);
  run(4.0);  // two turns of the loop
  EXPECT_GE(position(), 72000.0);
  EXPECT_LT(position(), 168000.0);

  // Off, whatever the beats; the playhead then runs past the old end.
  auto off = engine_->set_deck_loop(EngineDeck::A, 3, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::nullopt);
  EXPECT_EQ(engine_->deck_loop_state(EngineDeck::A), std::nullopt);
  run(2.5);
  EXPECT_GT(position(), 168000.0);

  // A new track clears the loop.
  ASSERT_TRUE(engine_->set_deck_loop(EngineDeck::A, 1, true));
  engine_->load_deck_audio_direct(EngineDeck::A, clicks(120, 10), false);
  EXPECT_EQ(engine_->deck_loop_state(EngineDeck::A), std::nullopt);
}

TEST_F(ManualEngine, ALoopStaysOnTheMusicWhenKeylockRestretchesTheDeck) {
  engine_->load_deck_audio_direct(EngineDeck::A, clicks(120, 12, 0.5), true);
  run(1.7);
  const DeckLoopState loop = engine_->set_deck_loop(EngineDeck::A, 4, true).value().value();
  ASSERT_EQ(loop, (DeckLoopState{72000, 168000, 4}));
  // Track seconds of a frame of the deck's current audio.
  auto track_seconds = [&](std::uint64_t frame) {
    return static_cast<double>(frame) * static_cast<double>(ratio()) / 48000.0;
  };
  auto inside = [&](const DeckLoopState& l) {
    return position() >= static_cast<double>(l.start_frame) && position() < static_cast<double>(l.end_frame);
  };

  engine_->set_keylock(EngineDeck::A, true);
  engine_->set_deck_rate(EngineDeck::A, 1.06f);
  run(0.01);
  ASSERT_FLOAT_EQ(ratio(), 1.06f);
  const DeckLoopState stretched = engine_->deck_loop_state(EngineDeck::A).value();
  EXPECT_EQ(stretched.beats, 4u);
  EXPECT_NEAR(track_seconds(stretched.start_frame), 1.5, 0.005);
  EXPECT_NEAR(track_seconds(stretched.end_frame), 3.5, 0.005);
  EXPECT_TRUE(inside(stretched)) << position();
  for (int i = 0; i < 30; ++i) {  // three turns of the loop: the render cores' loop is the record's
    run(0.2);
    ASSERT_TRUE(inside(stretched)) << position() << " after " << i;
  }

  engine_->set_keylock(EngineDeck::A, false);
  run(0.01);
  ASSERT_EQ(ratio(), 1.0f);
  const DeckLoopState back = engine_->deck_loop_state(EngineDeck::A).value();
  EXPECT_NEAR(track_seconds(back.start_frame), 1.5, 0.005);
  EXPECT_NEAR(track_seconds(back.end_frame), 3.5, 0.005);
  for (int i = 0; i < 25; ++i) {
    run(0.2);
    ASSERT_TRUE(inside(back)) << position() << " after " << i;
  }
}

TEST_F(ManualEngine, AQuantizedScratchStartsOnTheNextBeatAndABabyScratchEndsWhereItBegan) {
  engine_->load_deck_audio_direct(EngineDeck::A, clicks(120, 20, 0.25), false);
  // The pause's 240-frame fade ends exactly on a beat.
  engine_->command(Seek{EngineDeck::A, 60000 - 240});
  engine_->command(Pause{EngineDeck::A});
  run(0.02);
  ASSERT_EQ(position(), 60000.0);
  // The grid: beats every 24000 frames from frame 12000.
  EXPECT_EQ(engine_->trigger_scratch(EngineDeck::A, scratch::ScratchPattern::Chirp, 0, true),
            (std::pair<std::uint64_t, std::uint64_t>{84000, 96000}));

  engine_->command(Seek{EngineDeck::A, 84000});  // on a beat: the next one
  run(0.01);
  const auto [start, length] = engine_->trigger_scratch(EngineDeck::A, scratch::ScratchPattern::Baby, 1, true);
  EXPECT_EQ(start, 108000u);
  EXPECT_EQ(length, 96000u);
  // Unquantized, on a deck at 300 BPM: the playhead and 260 BPM.
  auto fast = clicks(300, 5);
  engine_->load_deck_audio_direct(EngineDeck::B, fast, false);
  EXPECT_EQ(engine_->trigger_scratch(EngineDeck::B, scratch::ScratchPattern::Crab, 1, false).second, 4u * 11077u);

  // Deck A plays up to the start, scratches for 2 s and comes back to about
  // where it began, then plays on.
  const double seconds_to_start = (108000.0 - position()) / 48000.0;
  run(seconds_to_start + 2.0 + 0.1);
  const double after = position();
  EXPECT_NEAR(after, 108000.0 + 0.1 * 48000.0, 400.0) << "the net travel of the pushes and pulls is about zero";
}

// A keylocked deck plays a re-timed copy of its track: the sync measures its
// phase in the track's own time (frames x stretch ratio), so its beats land
// on the other deck's.
TEST(KeylockedSync, AKeylockedFollowerLocksToTheOtherDecksBeat) {
#if defined(__SANITIZE_THREAD__)
  // The sync thread re-stretches the follower itself whenever its correction
  // leaves the stretch's tolerance, and stops ticking until the stretch is
  // done. Instrumented, a stretch of this 30 s track takes over ten seconds,
  // so the follower cannot lock within this test's real-time budget. What
  // is measured here is the control loop, not how its threads meet.
  GTEST_SKIP() << "the lock is timed in real time; too slow under ThreadSanitizer";
#endif
  auto engine = make_engine();
  ASSERT_TRUE(engine);
  engine->load_deck_audio_direct(EngineDeck::A, clicks(120, 30, 0.0, "/music/a.wav"), false);
  engine->load_deck_audio_direct(EngineDeck::B, clicks(128, 30, 0.1, "/music/b.wav"), false);
  engine->set_keylock(EngineDeck::A, true);
  engine->set_sync(EngineDeck::A, true);
  engine->command(Play{EngineDeck::A});
  engine->command(Play{EngineDeck::B});
  auto error = [&] {
    const auto ratio = static_cast<double>(engine->params().load().decks[0].stretch_ratio);
    return beat_sync::beat_position_error_seconds(engine->position_frames(EngineDeck::B) / 48000.0, 128.0, 0.1,
                                                  engine->position_frames(EngineDeck::A) * ratio / 48000.0, 120.0, 0.0);
  };
  // The stretch for 128/120 arrives, then the phase holds within 5 ms.
  ASSERT_TRUE(
      wait_until([&] { return std::fabs(engine->params().load().decks[0].stretch_ratio - 128.0f / 120.0f) < 1e-4f; }));
  int held = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        held = std::fabs(error()) < 0.005 ? held + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return held >= 50;
      },
      std::chrono::seconds(20)))
      << "phase error " << error();
}

}  // namespace
}  // namespace torvex::audio_engine

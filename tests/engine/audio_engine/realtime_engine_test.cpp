// The engine's logic on the virtual output (the engine's test back end,
// paced like the run's JACK dummy server: 128-frame buffers at 48000 Hz on
// a device "system"): statistics, commands and overruns, snapshots, meters,
// the capture tap, the set recorder's marker and beat sync. Each test runs
// in its own process; none needs an audio server. Streams and devices on the
// real server are in realtime_engine_live_test.cpp.

#include "audio_engine/realtime_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine/engine_test_support.h"
#include "foundation/json.h"
#include "set_recording/markers.h"

namespace torvex::audio_engine {
namespace {

using test::callbacks;
using test::make_engine;
using test::wait_for_silence;
using test::wait_until;

// A (callback count, position) pair read between two equal counter reads, so
// that both belong to the same moment between two callbacks.
std::pair<std::uint64_t, double> consistent_position(const RealtimeEngine& engine, EngineDeck deck) {
  // A callback that lands between the two counter reads changes the count, so the pair is thrown
  // away and read again. Callbacks come about every 2.7 ms (128 frames at 48000 Hz), which leaves
  // time for a retry to succeed without a lock.
  for (;;) {
    const auto before = engine.stats().callback_count;
    const double position = engine.position_frames(deck);
    if (engine.stats().callback_count == before) return {before, position};
  }
}

TEST(RealtimeEngine, ConcurrentFirstCallersShareOneEngine) {
  // This has to come before the threads start, because the first running_engine call creates the
  // engine.
  test::use_virtual_output_for_process_engine();
  std::vector<std::shared_ptr<RealtimeEngine>> seen(8);
  std::vector<std::thread> threads;
  // Every thread writes its own element of a vector that is already at full size, so the writes
  // need no lock. The joins below make them visible to the comparisons.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = running_engine(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& e : seen) EXPECT_EQ(e, seen[0]);
  EXPECT_EQ(*RealtimeEngine::start_default(), seen[0]);
}

TEST(RealtimeEngine, StatisticsJsonHasEveryKeyInOrder) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // `s` is a copy, so fixing the count below leaves the engine's own statistics alone.
  auto s = engine->stats();
  s.callback_count = 7;  // the one moving value, fixed for the comparison
  EXPECT_EQ(foundation::to_json_text(s),
            "{\"sample_rate\":48000,\"device_sample_rate\":48000,\"buffer_frames\":128,\"callback_count\":7,"
            "\"underruns\":0,\"backend_underflows\":0,\"command_overruns\":0,\"master_limiter_ceiling_dbfs\":-1.0,"
            "\"master_limiter_gain_reduction_db\":0.0,\"main_device\":\"system\",\"cue_device\":null,"
            "\"deck_a_position_frames\":0.0,\"deck_b_position_frames\":0.0,\"deck_c_position_frames\":0.0,"
            "\"deck_d_position_frames\":0.0}");
}

TEST(RealtimeEngine, PlayingDeckAdvances128FramesPerCallback) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::B, test::sine_audio(440.0, 48000 * 20, 0.3f, "/tmp/b.wav"), true);
  // Passing 4096 frames means that more than 32 blocks have been rendered, so both measurements
  // fall in steady playback. The 20-second track is far longer than the stretch measured.
  ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::B) > 4096; }));
  const auto [c1, p1] = consistent_position(*engine, EngineDeck::B);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) >= c1 + 100; }));
  const auto [c2, p2] = consistent_position(*engine, EngineDeck::B);
  const double expected = static_cast<double>(c2 - c1) * 128.0;
  // The tolerance is one block: for 100 callbacks the expected advance is 12800 frames, and 12672
  // to 12928 passes.
  EXPECT_NEAR(p2 - p1, expected, 128.0) << "callbacks " << (c2 - c1);
  EXPECT_TRUE(engine->deck_snapshot(EngineDeck::B).playing);
  EXPECT_EQ(engine->stats().underruns, 0u);
}

TEST(RealtimeEngine, The2049thQueuedCommandIsCountedAsAnOverrunOnce) {
  // The test keeps the output itself, since it has to pause and resume it under the running
  // engine.
  auto output = test::virtual_output();
  // With a cue output too: both channels refuse the 2049th, counted once.
  auto engine = make_engine(output, "system");
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) > 10; }));

  // A paused output runs no callbacks, so nothing drains the channels.
  output->pause();
  // The callbacks must really have ended before the channels are filled. One late callback could
  // drain some commands, and the 2049th would then find room.
  ASSERT_TRUE(wait_for_silence(*engine));
  // These fill the channels exactly, and the count still at 0 afterwards shows that all 2048 were
  // accepted. Deck D is empty, so pausing it disturbs nothing.
  for (int i = 0; i < 2048; ++i) engine->command(Pause{EngineDeck::D});
  EXPECT_EQ(engine->stats().command_overruns, 0u);
  engine->command(Pause{EngineDeck::D});
  EXPECT_EQ(engine->stats().command_overruns, 1u);
  output->resume();

  // Once drained, commands flow again.
  const auto resumed = callbacks(*engine);
  ASSERT_TRUE(wait_until([&] { return callbacks(*engine) > resumed + 4; }));
  engine->command(Pause{EngineDeck::D});
  // The count is cumulative: it keeps the earlier overrun and does not rise, because the new
  // command found room.
  EXPECT_EQ(engine->stats().command_overruns, 1u);
  EXPECT_EQ(engine->stats().cue_device, std::optional<std::string>("system"));
}

TEST(RealtimeEngine, WithoutCueOutputCommandsReachTheMainCoreWithoutOverruns) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->cue_sender());
  // A hundred commands could not fill the main channel even undrained, so any overrun here would
  // come from counting the absent cue output as a refusal.
  for (int i = 0; i < 100; ++i) engine->command(Stop{EngineDeck::C});
  EXPECT_EQ(engine->stats().command_overruns, 0u);
}

TEST(RealtimeEngine, PlayedToneReachesTheOutputThroughTheCaptureTap) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  auto tap = engine->capture_tap();
  tap->begin();
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(1000.0, 48000 * 10, 0.5f, "/tmp/tone.wav"), true);
  // Skip the fade-in, then collect half a second of the output.
  ASSERT_TRUE(wait_until([&] { return engine->position_frames(EngineDeck::A) > 4800; }));
  // Samples are interleaved stereo, two floats a frame, so this holds the 4096 frames that one
  // drain may return.
  std::vector<float> scratch(2 * 4096);
  // Throws away the backlog with the fade-in. It ends when a drain returns 0, as reading is much
  // faster than the 48000 frames a second being produced.
  while (tap->drain(scratch, 4096) > 0) {}
  std::vector<float> captured;
  // The condition does the collecting: each poll drains up to 4096 frames and appends the 2 * n
  // floats actually written, as the rest of the scratch buffer is stale. 2 * 24000 floats are half
  // a second.
  ASSERT_TRUE(wait_until([&] {
    const auto n = tap->drain(scratch, 4096);
    captured.insert(captured.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(2 * n));
    return captured.size() >= 2 * 24000;
  }));
  const auto left = test::channel(captured, 0);
  std::size_t rising = 0;
  // Counts upward zero crossings, one per cycle. Half a second of the 1000 Hz tone gives about
  // 500, and 500 / 0.5 is 1000; the tolerance of 10 Hz allows about 5 crossings either way.
  for (std::size_t i = 1; i < left.size(); ++i) rising += left[i - 1] < 0.0f && left[i] >= 0.0f;
  const double seconds = static_cast<double>(left.size()) / 48000.0;
  EXPECT_NEAR(static_cast<double>(rising) / seconds, 1000.0, 10.0);
  const double level = test::rms(left);
  EXPECT_GT(level, 0.05);
  EXPECT_LT(test::peak(left), 1.0f);
  EXPECT_NEAR(test::rms(test::channel(captured, 1)), level, 1e-3);
  tap->end();
}

TEST(RealtimeEngine, EmptyDeckSnapshotIsNullExceptItsFlags) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // `params` is a handle held by value, yet what is set through it shows in the engine's snapshot,
  // so it shares the engine's state.
  auto params = engine->params();
  params.set_sync_enabled(EngineDeck::C, true);
  params.set_keylock(EngineDeck::C, true);
  EXPECT_EQ(foundation::to_json_text(engine->deck_snapshot(EngineDeck::C)),
            "{\"deck\":\"c\",\"track_path\":null,\"position_frames\":0.0,\"track_length_frames\":null,"
            "\"bpm\":null,\"first_beat_offset_seconds\":null,\"sync_enabled\":true,\"keylock_enabled\":true,"
            "\"stretch_ratio\":null,\"playing\":false,\"has_stems\":false}");
}

TEST(RealtimeEngine, SnapshotLengthFollowsTheStretchRatioWithAFloorOf001) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  // The byte 0xff is not valid UTF-8, and the snapshot is expected to report U+FFFD in its place.
  // A hex escape takes in every hex digit that follows, so the dash after it is what ends it.
  auto audio = test::sine_audio(220.0, 480000, 0.1f, "/tmp/\xff-track.wav");
  audio.bpm = 124.0;
  audio.first_beat_offset_seconds = 0.25;
  engine->load_deck_audio_direct(EngineDeck::D, audio, false);
  auto params = engine->params();
  struct Case {
    float ratio;
    double length;
    float reported;
  };
  // Length is source frames divided by ratio: 480000 / 1.25 is 384000. The ratio 0.005 is raised
  // to 0.01, giving 480000 / 0.01 = 48000000 instead of twice that.
  for (const Case c : {Case{1.25f, 384000.0, 1.25f}, Case{0.005f, 48000000.0, 0.01f}}) {
    params.set_stretch_ratio(EngineDeck::D, c.ratio);
    const auto s = engine->deck_snapshot(EngineDeck::D);
    ASSERT_TRUE(s.track_length_frames);
    // The tolerance is relative because 0.01f is not exactly 0.01: the quotient comes out about
    // one frame above 48000000, within the 4.8 allowed.
    EXPECT_NEAR(*s.track_length_frames, c.length, c.length * 1e-7);
    EXPECT_EQ(s.stretch_ratio, c.reported);
  }
  const auto s = engine->deck_snapshot(EngineDeck::D);
  EXPECT_EQ(s.track_path, std::optional<std::string>("/tmp/\xef\xbf\xbd-track.wav"));
  EXPECT_EQ(s.bpm, 124.0);
  EXPECT_EQ(s.first_beat_offset_seconds, 0.25);
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.has_stems);
  // The snapshot shares the loaded buffer: no audio is copied.
  EXPECT_EQ(engine->source_audio(EngineDeck::D)->samples, audio.samples);
  EXPECT_EQ(engine->deck_loop_state(EngineDeck::D), std::nullopt);
}

TEST(RealtimeEngine, MetersAndLimiterReadingsComeFromTheMainCore) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(500.0, 48000 * 10, 0.9f, "/tmp/loud.wav"), true);
  // Deck A alone is loaded, yet entries 4 and 5 rise along with its own 0 and 1. The meters need
  // rendered blocks, hence the wait.
  ASSERT_TRUE(wait_until([&] {
    const auto vu = engine->vu_levels();
    return vu[0] > 0.1f && vu[1] > 0.1f && vu[4] > 0.1f && vu[5] > 0.1f;
  }));
  const auto vu = engine->vu_levels();
  EXPECT_EQ(vu[2], 0.0f);  // deck B is empty
  EXPECT_EQ(vu[3], 0.0f);
  EXPECT_GE(engine->master_limiter_gain_reduction_db(), 0.0f);
  EXPECT_EQ(engine->keylock_refresh_count(), 0u);
}

TEST(RealtimeEngine, PlayOfAStoppedLoadedDeckIsReportedToTheSetRecorderOnce) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  set_recording::markers::session_begin(engine->capture_tap());
  engine->command(Play{EngineDeck::A});  // empty deck: nothing to report
  EXPECT_EQ(set_recording::markers::stamp_count(), 0u);
  engine->load_deck_audio_direct(EngineDeck::A, test::sine_audio(300.0, 48000 * 10, 0.2f, "/tmp/set-a.wav"), false);
  EXPECT_EQ(set_recording::markers::stamp_count(), 0u);  // a direct load never stamps
  engine->command(Play{EngineDeck::A});
  // The stamp is there as soon as the command returns, so it does not wait for an audio callback.
  EXPECT_EQ(set_recording::markers::stamp_count(), 1u);
  // The playing flag follows later than the stamp. Without this wait the second Play could still
  // find the deck stopped and be stamped again.
  ASSERT_TRUE(wait_until([&] { return engine->params().deck_playing(EngineDeck::A); }));
  engine->command(Play{EngineDeck::A});  // already playing
  EXPECT_EQ(set_recording::markers::stamp_count(), 1u);
  const auto chapters = set_recording::markers::session_take();
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].track_path, std::optional<std::string>("/tmp/set-a.wav"));
}

TEST(RealtimeEngine, BeatSyncLocksDeckAToDeckBAndLetsGoWhenSwitchedOff) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  auto a = test::sine_audio(220.0, 48000 * 60, 0.1f, "/tmp/a.wav");
  a.bpm = 120.0;
  auto b = test::sine_audio(330.0, 48000 * 60, 0.1f, "/tmp/b.wav");
  b.bpm = 128.0;
  b.first_beat_offset_seconds = 0.1;
  engine->load_deck_audio_direct(EngineDeck::A, a, true);
  engine->load_deck_audio_direct(EngineDeck::B, b, true);
  engine->load_deck_audio_direct(EngineDeck::C, a, true);
  auto deck = [&](EngineDeck d) { return engine->params().load().decks[d.index()]; };
  // The positions are read one after the other, so a callback in between can shift the error by a
  // block, about 2.7 ms. The 5 ms bound below leaves room for that.
  auto phase_error = [&] {
    return audio_engine::beat_sync::beat_position_error_seconds(engine->position_frames(EngineDeck::B) / 48000.0, 128.0,
                                                                0.1, engine->position_frames(EngineDeck::A) / 48000.0,
                                                                120.0, 0.0);
  };

  engine->set_sync(EngineDeck::A, true);
  // Deck C gets a rate and the sync flag as well, so the check of its sync_rate below shows that
  // neither reaches it.
  engine->set_deck_rate(EngineDeck::C, 1.05f);
  EXPECT_TRUE(engine->toggle_sync(EngineDeck::C));
  const double ratio = 128.0 / 120.0;
  // The ratio is about 1.0667, and 2% either side accepts 1.0453 to 1.0880, so the rate may differ
  // from the exact ratio while the beats are pulled together.
  ASSERT_TRUE(
      wait_until([&] { return std::fabs(static_cast<double>(deck(EngineDeck::A).sync_rate) - ratio) < ratio * 0.02; }));
  // Matching tempo alone would keep a constant offset between the beats, so the phase is checked
  // separately and given longer to settle.
  EXPECT_TRUE(wait_until([&] { return std::fabs(phase_error()) < 0.005; }, std::chrono::seconds(20)))
      << "phase error " << phase_error();
  EXPECT_EQ(deck(EngineDeck::B).sync_rate, 1.0f) << "deck B is not synced";
  EXPECT_EQ(deck(EngineDeck::C).sync_rate, 1.0f) << "decks C and D never are";

  // The rate is set while sync still governs the deck, and it is what sync_rate must return to
  // once sync is off.
  engine->set_deck_rate(EngineDeck::A, 0.95f);
  engine->set_sync(EngineDeck::A, false);
  EXPECT_TRUE(wait_until([&] { return deck(EngineDeck::A).sync_rate == 0.95f; }));
  // toggle_sync returns the new state: true on the first call, false on this one.
  EXPECT_FALSE(engine->toggle_sync(EngineDeck::C));

  // The sync thread holds the engine only during its ticks.
  std::weak_ptr<RealtimeEngine> weak = engine;
  // A tick under way may still own the engine, so expiry is awaited. The lambdas above refer to
  // `engine` and must not be called after this.
  engine.reset();
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace torvex::audio_engine

// The keylock refresh of the live engine on the virtual output: the
// deck's stretch ratio, the audio the render core ends up playing (its length
// read from where a seek past the end lands, its speed from the published
// position), and the coalescing of requests that arrive during a stretch.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "audio_engine/keylock_stretch.h"
#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"

namespace torvex::audio_engine {
namespace {

using test::make_engine;
using test::wait_until;
using namespace std::chrono_literals;

constexpr double kFadeFrames = 240.0;
constexpr double kBlock = 128.0;
constexpr double kSlack = 4 * kBlock;

std::uint64_t callbacks(const RealtimeEngine& engine) { return engine.stats().callback_count; }

DeckAudio tone(std::size_t frames) {
  DeckAudio audio = test::sine_audio(440.0, frames, 0.3f, "/tmp/keylock-tone.wav");
  audio.bpm = 120.0;
  audio.first_beat_offset_seconds = 0.5;
  return audio;
}

float stretch_ratio(const RealtimeEngine& engine, EngineDeck deck) {
  return engine.params().load().decks[deck.index()].stretch_ratio;
}

// Where the deck comes to rest after a seek past the end of its audio and a
// pause: the audio's last frame plus the 240-frame fade-out at the deck's
// speed, plus a block or a few when the two commands reach different
// callbacks (kSlack allows four). So it tells the length of what the render
// core plays.
double rest_after_seek_to_end(RealtimeEngine& engine, EngineDeck deck) {
  const auto before = callbacks(engine);
  engine.command(Seek{deck, std::numeric_limits<std::uint64_t>::max()});
  engine.command(Pause{deck});
  EXPECT_TRUE(wait_until([&] { return callbacks(engine) > before + 8 && !engine.params().deck_playing(deck); }));
  return engine.position_frames(deck);
}

// Frames the playing deck advances per output frame, over 300 callbacks (a
// position and a callback count read together may be one block apart).
double playing_speed(RealtimeEngine& engine, EngineDeck deck) {
  auto consistent = [&] {
    for (;;) {
      const auto count = callbacks(engine);
      const double position = engine.position_frames(deck);
      if (callbacks(engine) == count) return std::pair{count, position};
    }
  };
  engine.command(Seek{deck, 0});
  const auto started = callbacks(engine);
  EXPECT_TRUE(wait_until([&] { return callbacks(engine) > started + 8; }));  // past the fade-in
  const auto [c1, p1] = consistent();
  EXPECT_TRUE(wait_until([&] { return callbacks(engine) >= c1 + 300; }));
  const auto [c2, p2] = consistent();
  engine.command(Pause{deck});
  return (p2 - p1) / (static_cast<double>(c2 - c1) * kBlock);
}

TEST(RealtimeEngine, KeylockAtRate12PlaysACopyStretchedToFiveSixthsAtUnitSpeed) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  const DeckAudio source = tone(48000 * 10);
  engine->load_deck_audio_direct(EngineDeck::A, source, false);
  engine->set_tempo_range(EngineDeck::A, TempoRange::Fifty);
  engine->set_deck_rate(EngineDeck::A, 1.2f);
  EXPECT_EQ(engine->keylock_refresh_count(), 0u) << "no refresh while keylock is off";

  engine->set_keylock(EngineDeck::A, true);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::A), 1.2f);
  const double stretched = static_cast<double>(keylock_stretch(source, 1.2f).samples->size());
  EXPECT_NEAR(stretched, 400000.0, 1536.0);
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::A);
  EXPECT_GE(rest, stretched - 1.0 + kFadeFrames);
  EXPECT_LE(rest, stretched - 1.0 + kFadeFrames + kSlack);
  // The tempo comes from the shorter copy; the copy itself plays at speed 1.
  EXPECT_NEAR(playing_speed(*engine, EngineDeck::A), 1.0, 0.01);
  // The source slot keeps the track as decoded.
  EXPECT_EQ(engine->source_audio(EngineDeck::A)->samples, source.samples);
  EXPECT_NEAR(engine->deck_snapshot(EngineDeck::A).track_length_frames.value_or(0.0), 400000.0, 0.1);
}

TEST(RealtimeEngine, KeylockOffBringsTheSourceBackWhateverTheRatio) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  const DeckAudio source = tone(48000 * 4);
  const double n = static_cast<double>(source.frames());
  engine->load_deck_audio_direct(EngineDeck::B, source, false);
  engine->set_tempo_range(EngineDeck::B, TempoRange::Fifty);
  engine->set_deck_rate(EngineDeck::B, 1.2f);
  engine->set_keylock(EngineDeck::B, true);
  ASSERT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.2f);
  ASSERT_LT(rest_after_seek_to_end(*engine, EngineDeck::B), n * 0.9);

  engine->set_keylock(EngineDeck::B, false);
  EXPECT_EQ(engine->keylock_refresh_count(), 2u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.0f);
  // The source again, played unlocked at the deck rate 1.2.
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::B);
  EXPECT_GE(rest, n - 1.0 + kFadeFrames * 1.2 - 1.0);
  EXPECT_LE(rest, n - 1.0 + (kFadeFrames + kSlack) * 1.2 + 1.0);
  EXPECT_NEAR(playing_speed(*engine, EngineDeck::B), 1.2, 0.01);

  engine->request_keylocked_audio_refresh(EngineDeck::B, 0.7f);
  EXPECT_EQ(engine->keylock_refresh_count(), 3u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.0f);
  EXPECT_GE(rest_after_seek_to_end(*engine, EngineDeck::B), n);
}

TEST(RealtimeEngine, RatioWithinATenthPerMilleOfOneRestoresTheSourceMarkedKeylocked) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  const DeckAudio source = tone(48000 * 4);
  const double n = static_cast<double>(source.frames());
  engine->load_deck_audio_direct(EngineDeck::C, source, false);
  auto params = engine->params();
  params.set_tempo_range(EngineDeck::C, TempoRange::Fifty);
  params.set_deck_rate(EngineDeck::C, 1.2f);
  params.set_keylock(EngineDeck::C, true);

  engine->request_keylocked_audio_refresh(EngineDeck::C, 1.00005f);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::C), 1.0f);
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::C);
  EXPECT_GE(rest, n - 1.0 + kFadeFrames);
  EXPECT_LE(rest, n - 1.0 + (kFadeFrames + kSlack) * 1.06 + 1.0);
  // Marked as a keylock rendering: the rate 1.2 over the ratio 1.0 is
  // played clamped to 1.06, not at 1.2.
  EXPECT_NEAR(playing_speed(*engine, EngineDeck::C), 1.06, 0.01);
}

TEST(RealtimeEngine, RequestsDuringAStretchLeadToOneMoreStretchWithTheLastRatio) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  const DeckAudio source = tone(48000 * 40);
  const double n = static_cast<double>(source.frames());
  engine->load_deck_audio_direct(EngineDeck::D, source, false);
  auto params = engine->params();
  params.set_keylock(EngineDeck::D, true);

  std::atomic<bool> first_done{false};
  std::thread first([&] {
    engine->request_keylocked_audio_refresh(EngineDeck::D, 1.1f);
    first_done = true;
  });
  // The count moves when the first caller has its source and starts stretching.
  ASSERT_TRUE(wait_until([&] { return engine->keylock_refresh_count() == 1; }));
  for (const float ratio : {1.2f, 1.3f, 1.25f}) engine->request_keylocked_audio_refresh(EngineDeck::D, ratio);
  const bool returned_during_the_stretch = !first_done;
  first.join();
  ASSERT_TRUE(returned_during_the_stretch) << "the later requests waited for the stretch";

  EXPECT_EQ(engine->keylock_refresh_count(), 2u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::D), 1.25f);
  // The deck ends on the copy for 1.25 (those for 1.1, 1.2 and 1.3 end
  // 59000 frames and more away from it).
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::D);
  EXPECT_NEAR(rest, n / 1.25, 2048.0);
  // Idle again: the next request is worked on by its own caller.
  engine->request_keylocked_audio_refresh(EngineDeck::D, 1.00001f);
  EXPECT_EQ(engine->keylock_refresh_count(), 3u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::D), 1.0f);
}

TEST(RealtimeEngine, StretchOfATrackReplacedMeanwhileIsDropped) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, tone(48000 * 40), false);
  auto params = engine->params();
  params.set_keylock(EngineDeck::A, true);
  std::atomic<bool> done{false};
  std::thread stretching([&] {
    engine->request_keylocked_audio_refresh(EngineDeck::A, 1.2f);
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return engine->keylock_refresh_count() == 1; }));
  engine->load_deck_audio_direct(EngineDeck::A, tone(30000), false);
  const bool loaded_during_the_stretch = !done;
  stretching.join();
  ASSERT_TRUE(loaded_during_the_stretch);
  // The deck keeps the track loaded last, as loaded.
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::A);
  EXPECT_GE(rest, 30000.0 - 1.0 + kFadeFrames);
  EXPECT_LE(rest, 30000.0 - 1.0 + kFadeFrames + kSlack);
}

TEST(RealtimeEngine, DeckWithoutTrackConsumesTheRequest) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  auto params = engine->params();
  params.set_keylock(EngineDeck::A, true);
  engine->request_keylocked_audio_refresh(EngineDeck::A, 1.05f);
  EXPECT_EQ(engine->keylock_refresh_count(), 0u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::A), 1.0f);
  EXPECT_EQ(engine->stats().command_overruns, 0u);

  engine->load_deck_audio_direct(EngineDeck::A, tone(48000), false);
  engine->request_keylocked_audio_refresh(EngineDeck::A, 1.05f);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::A), 1.05f);
}

TEST(RealtimeEngine, NarrowingTheTempoRangeClampsTheRateWithoutRestretching) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::B, tone(48000 * 2), false);
  engine->set_tempo_range(EngineDeck::B, TempoRange::Fifty);
  engine->set_keylock(EngineDeck::B, true);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.0f);
  engine->set_deck_rate(EngineDeck::B, 1.2f);
  EXPECT_EQ(engine->keylock_refresh_count(), 2u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.2f);

  engine->set_tempo_range(EngineDeck::B, TempoRange::Eight);
  EXPECT_EQ(engine->params().load().decks[EngineDeck::B].rate, 1.08f);
  EXPECT_EQ(engine->keylock_refresh_count(), 2u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.2f);
  engine->set_tempo_range(EngineDeck::B, TempoRange::Sixteen);
  EXPECT_EQ(engine->params().load().decks[EngineDeck::B].rate, 1.08f) << "widening leaves the rate";

  engine->set_deck_rate(EngineDeck::B, 1.3f);
  EXPECT_EQ(engine->params().load().decks[EngineDeck::B].rate, 1.16f);
  EXPECT_EQ(engine->keylock_refresh_count(), 3u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::B), 1.16f);
}

TEST(RealtimeEngine, SyncedDeckIsRefreshedAtItsSyncRateAndNotByRateChanges) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::C, tone(48000 * 2), false);
  auto params = engine->params();
  params.set_sync_enabled(EngineDeck::C, true);
  params.set_sync_rate(EngineDeck::C, 1.1f);
  engine->set_keylock(EngineDeck::C, true);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::C), 1.1f);

  engine->set_deck_rate(EngineDeck::C, 0.95f);
  EXPECT_EQ(engine->params().load().decks[EngineDeck::C].rate, 0.95f);
  EXPECT_EQ(engine->keylock_refresh_count(), 1u);
  EXPECT_EQ(stretch_ratio(*engine, EngineDeck::C), 1.1f);
}

TEST(RealtimeEngine, ReplacedDeckAudioIsWhatTheDeckPlays) {
  auto engine = make_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::D, tone(48000 * 2), false);
  engine->replace_deck_audio(EngineDeck::D, tone(30000), false, false);
  const double rest = rest_after_seek_to_end(*engine, EngineDeck::D);
  EXPECT_GE(rest, 30000.0 - 1.0 + kFadeFrames);
  EXPECT_LE(rest, 30000.0 - 1.0 + kFadeFrames + kSlack);
  EXPECT_EQ(engine->stats().command_overruns, 0u);
  // The source slot is not touched by a replacement.
  EXPECT_EQ(engine->source_audio(EngineDeck::D)->frames(), 96000u);
}

}  // namespace
}  // namespace torvex::audio_engine

// Beat sync arithmetic: the phase measure and the controller driven by a
// simulated pair of decks (positions advance by their speeds each tick).

#include "audio_engine/beat_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json.h"

namespace torvex::audio_engine::beat_sync {
namespace {

SyncDeckInput deck(bool synced, std::optional<double> bpm, double offset = 0.0) {
  SyncDeckInput d;
  d.sync_enabled = synced;
  if (bpm) d.source = SyncSource{bpm, offset};
  return d;
}

TEST(BeatSync, PhaseAndErrorFollowTheBeatGrid) {
  EXPECT_NEAR(beat_phase(0.25, 120.0, 0.0), 0.5, 1e-12);
  EXPECT_NEAR(beat_phase(0.1, 120.0, 0.2), 0.8, 1e-12) << "before the first beat the phase counts back";
  EXPECT_NEAR(beat_phase(10.45, 120.0, 0.0), 0.9, 1e-9);

  // Master at phase 0.9, follower at 0.1 (both 120 BPM): +0.2 beats of 0.5 s.
  EXPECT_NEAR(beat_position_error_seconds(0.45, 120.0, 0.0, 0.05, 120.0, 0.0), 0.1, 1e-9);
  // Half a beat ahead is not wrapped; 0.6 ahead reads as 0.4 behind.
  EXPECT_NEAR(beat_position_error_seconds(0.0, 120.0, 0.0, 0.25, 120.0, 0.0), 0.25, 1e-9);
  EXPECT_NEAR(beat_position_error_seconds(0.0, 120.0, 0.0, 0.30, 120.0, 0.0), -0.2, 1e-9);
  for (double bad : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(beat_position_error_seconds(1.0, bad, 0.0, 0.3, 120.0, 0.0), 0.0);
    EXPECT_EQ(beat_position_error_seconds(1.0, 120.0, 0.0, 0.3, bad, 0.0), 0.0);
  }
}

TEST(BeatSync, AFollowerLocksToTheOtherDecksTempoAndPhaseWithinTwoPercent) {
  BeatSyncController sync;
  SyncDeckInput a = deck(true, 120.0, 0.11);
  SyncDeckInput b = deck(false, 128.0, 0.0);
  a.position_seconds = 0.0;
  b.position_seconds = 3.0;
  float rate_a = 1.0f;
  const double ratio = 128.0 / 120.0;
  for (int tick = 0; tick < 3000; ++tick) {
    const auto actions = sync.tick(a, b);
    EXPECT_FALSE(actions[1].sync_rate.has_value()) << "an unsynced deck is left alone";
    if (actions[0].sync_rate) rate_a = *actions[0].sync_rate;
    ASSERT_GE(rate_a, ratio * 0.98 - 1e-6) << "tick " << tick;
    ASSERT_LE(rate_a, ratio * 1.02 + 1e-6) << "tick " << tick;
    a.position_seconds += static_cast<double>(rate_a) * kTickSeconds;
    b.position_seconds += kTickSeconds;
  }
  EXPECT_NEAR(rate_a, ratio, 0.001);
  const double err = beat_position_error_seconds(b.position_seconds, 128.0, 0.0, a.position_seconds, 120.0, 0.11);
  EXPECT_LT(std::fabs(err), 0.002) << "the beats line up";
}

// A master pitched by hand (or left at a handover's rate) is followed at the
// tempo it plays: 128 BPM at +3 % for a 120 BPM follower is 1.0987, not the
// tracks' 1.0667, which would drift a beat every few seconds. A master that
// is synced itself counts at its track tempo.
TEST(BeatSync, AFollowerMeetsTheTempoAnUnsyncedMasterPlaysAt) {
  struct Case {
    bool master_synced;
    float master_fader;
    double expected;
  };
  for (const Case c : {Case{false, 1.03f, 128.0 / 120.0 * 1.03}, Case{false, 0.95f, 128.0 / 120.0 * 0.95},
                       Case{true, 1.03f, 128.0 / 120.0}, Case{false, std::numeric_limits<float>::quiet_NaN(), 128.0 / 120.0}}) {
    BeatSyncController sync;
    SyncDeckInput a = deck(true, 120.0, 0.11);
    SyncDeckInput b = deck(c.master_synced, 128.0, 0.0);
    b.rate = c.master_fader;
    b.position_seconds = 3.0;
    const double master_speed = c.master_synced || std::isnan(c.master_fader) ? 1.0 : static_cast<double>(c.master_fader);
    float rate_a = 1.0f;
    for (int tick = 0; tick < 3000; ++tick) {
      const auto actions = sync.tick(a, b);
      if (actions[0].sync_rate) rate_a = *actions[0].sync_rate;
      a.position_seconds += static_cast<double>(rate_a) * kTickSeconds;
      b.position_seconds += master_speed * kTickSeconds;
    }
    EXPECT_NEAR(rate_a, c.expected, 0.001) << static_cast<double>(c.master_fader) << (c.master_synced ? " synced" : "");
    const double err = beat_position_error_seconds(b.position_seconds, 128.0, 0.0, a.position_seconds, 120.0, 0.11);
    EXPECT_LT(std::fabs(err), 0.002) << "the beats line up at fader " << static_cast<double>(c.master_fader);
  }
}

TEST(BeatSync, MissingTempoFallsBackToTheFaderAndSwitchingOffRestoresIt) {
  BeatSyncController sync;
  SyncDeckInput a = deck(false, std::nullopt);
  SyncDeckInput b = deck(true, 128.0);
  b.rate = 1.05f;
  for (int tick = 0; tick < 3; ++tick) {
    const auto actions = sync.tick(a, b);
    ASSERT_TRUE(actions[1].sync_rate.has_value()) << "every tick";
    EXPECT_EQ(*actions[1].sync_rate, 1.05f);
    EXPECT_FALSE(actions[0].sync_rate.has_value());
  }
  b.source->bpm = 0.0;
  EXPECT_EQ(sync.tick(a, b)[1].sync_rate, 1.05f) << "a tempo of 0 counts as none";

  // Sync off: the next tick writes the fader back (clamped), once, and a
  // keylocked deck is re-stretched at its fader rate.
  b.sync_enabled = false;
  b.keylock = true;
  b.rate = 7.0f;
  auto off = sync.tick(a, b);
  EXPECT_EQ(off[1].sync_rate, 4.0f);
  EXPECT_EQ(off[1].keylock_refresh, 7.0f);
  off = sync.tick(a, b);
  EXPECT_FALSE(off[1].sync_rate.has_value());
  EXPECT_FALSE(off[1].keylock_refresh.has_value());
}

TEST(BeatSync, AKeylockedFollowerIsRestretchedOnlyWhenItsRatioMoves) {
  BeatSyncController sync;
  SyncDeckInput a = deck(true, 120.0);
  a.keylock = true;
  SyncDeckInput b = deck(true, 126.0);
  b.keylock = true;
  b.stretch_ratio = 120.0f / 126.0f;  // already made for following A
  const auto first = sync.tick(a, b);
  ASSERT_TRUE(first[0].keylock_refresh.has_value());
  EXPECT_FLOAT_EQ(*first[0].keylock_refresh, 126.0f / 120.0f);
  EXPECT_FALSE(first[1].keylock_refresh.has_value());
  ASSERT_TRUE(first[1].sync_rate.has_value()) << "both synced: each follows the other";
}

TEST(BeatSync, SyncOffKeepsARenderingAlreadyMadeForTheFadersRate) {
  BeatSyncController sync;
  SyncDeckInput a = deck(false, 120.0);
  SyncDeckInput b = deck(true, 126.0);
  b.keylock = true;
  b.stretch_ratio = 120.0f / 126.0f;
  (void)sync.tick(a, b);
  // Handed over at the ratio it was synced at: the rate is written back,
  // the rendering stays.
  b.sync_enabled = false;
  b.rate = 120.0f / 126.0f;
  const auto off = sync.tick(a, b);
  EXPECT_EQ(off[1].sync_rate, 120.0f / 126.0f);
  EXPECT_FALSE(off[1].keylock_refresh.has_value());
}

TEST(BeatSync, AFollowerWaitingAtItsCueStartsAtTheTempoRatio) {
  BeatSyncController sync;
  SyncDeckInput a = deck(false, 120.0);
  SyncDeckInput b = deck(true, 120.0);
  b.playing = false;
  // Cued a tenth of a beat late while A plays on: the error stands for as
  // long as B waits.
  a.position_seconds = 10.0;
  b.position_seconds = 10.05;
  for (int tick = 0; tick < 2000; ++tick) (void)sync.tick(a, b);
  // Started on A's beat: no correction left over from the wait.
  b.playing = true;
  b.position_seconds = 10.0;
  const auto started = sync.tick(a, b);
  ASSERT_TRUE(started[1].sync_rate.has_value());
  EXPECT_EQ(*started[1].sync_rate, 1.0f);
}

TEST(BeatSync, TheTempoRatioIsTheSettledRateWithoutThePhaseCorrection) {
  SyncDeckInput a = deck(false, 120.0);
  a.rate = 1.02f;
  SyncDeckInput b = deck(true, 126.0);
  ASSERT_TRUE(tempo_ratio(b, a).has_value());
  EXPECT_EQ(*tempo_ratio(b, a), 120.0f / 126.0f * 1.02f) << "a master that is not synced plays at its fader";
  a.sync_enabled = true;
  EXPECT_EQ(*tempo_ratio(b, a), 120.0f / 126.0f) << "both synced: the track tempo alone";
  EXPECT_FALSE(tempo_ratio(b, deck(false, std::nullopt)).has_value());
  EXPECT_FALSE(tempo_ratio(deck(true, 0.0), a).has_value());
}

TEST(BeatSyncState, AnEmptyRecordThatNamesItselfWhenRead) {
  EXPECT_EQ(foundation::to_json_text(BeatSyncState{}), "{}");
  EXPECT_TRUE(foundation::from_json<BeatSyncState>(nlohmann::json::object()));
  EXPECT_EQ(foundation::from_json<BeatSyncState>(nlohmann::json("x")).error().message(),
            "invalid type: string \"x\", expected struct BeatSyncState");
}

}  // namespace
}  // namespace torvex::audio_engine::beat_sync

// The next-track choice on library rows in a temporary library (the files
// need not exist: loading tests that), the opening choice, the score's
// arc and length rules, and the record of a deck's file outside the library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/autopilot.h"
#include "database/database.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::autopilot {
namespace {

// Tests which track the autopilot picks next or opens with, on hand-built rows that differ in just
// the fields a rule looks at. The fixture's tests insert rows into a library and let the picker
// read them back; the plain tests call the scoring and eligibility functions directly, with ids
// set by hand. A candidate has to be eligible and near enough in tempo, then the highest score
// wins, with the arc and the play history shifting that score.
models::Track row(const std::string& title, std::optional<float> bpm, std::optional<std::string> key,
                  std::optional<double> energy = std::nullopt, const std::string& artist = "Artist") {
  models::Track t = test::minimal_track("/music/" + title + ".wav", title);
  t.artist = artist;
  t.bpm = bpm;
  t.key = std::move(key);
  t.energy = energy;
  return t;
}

class Choosing : public ::testing::Test {
 protected:
  // Returns the row with the id the library gave it; scoring, history and exclusion all work by
  // id.
  models::Track add(models::Track t) {
    auto id = db_.insert_track(t);
    EXPECT_TRUE(id);
    t.id = *id;
    return t;
  }
  std::optional<Choice> next(const models::Track& on_air, std::vector<std::int64_t> history = {},
                             EnergyArc arc = EnergyArc::Cruise) {
    return pick_next_track(db_, on_air, history, {}, arc);
  }

  test::TempDir dir_;
  // Opened in its initialiser from `dir_`, which must therefore stay declared above it.
  database::Database db_ = *database::Database::open(dir_.path() / "music_library.db");
};

// Six percent of 128 is 7.68 BPM, so the window starts at 120.32 and ends at 135.68: 135.7 falls
// just outside, 120.4 just inside.
TEST_F(Choosing, TheTempoWindowIsSixPercentAndTheTempoScoreUsesItsTolerance) {
  const models::Track on_air = add(row("On Air", 128.0f, "A Minor"));
  const models::Track outside = add(row("Outside", 135.7f, "A Minor"));
  auto none = next(on_air);
  EXPECT_FALSE(none);  // 6.02 % away

  const models::Track inside = add(row("Inside", 120.4f, "A Minor"));
  auto choice = next(on_air);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->track.id, inside.id);
  EXPECT_FALSE(choice->looped_history);
  // Same key 1.0, no energies and genres 0.5, tempo 0.7 + 0.3 x (7.68 - 7.6) / 7.68.
  const double tempo = 0.7 + 0.3 * (7.68 - (128.0 - static_cast<double>(120.4f))) / 7.68;
  // The tempo part runs from 0.7 at the window's edge to 1.0 at equal tempo, here about 0.703, for
  // a total near 0.726. The expected value goes through the same float as the row, since 120.4 has
  // no exact binary form and the tolerance is 1e-9.
  EXPECT_NEAR(*score_candidate(on_air, inside, EnergyArc::Cruise, {}), 0.4 + 0.125 + 0.25 * tempo + 0.025, 1e-9);
  (void)outside;
}

// A missing key and an empty one count alike, and the track on air is no candidate for itself, so
// nothing remains.
TEST_F(Choosing, ATrackWithoutAKeyIsNeverChosenEvenAtTheSameTempo) {
  const models::Track on_air = add(row("On Air", 124.0f, "C Major"));
  add(row("No Key", 124.0f, std::nullopt));
  add(row("Empty Key", 124.0f, std::string()));
  EXPECT_FALSE(next(on_air));
}

TEST_F(Choosing, EqualScoresGoToTheLaterTrackInLibraryOrder) {
  const models::Track on_air = add(row("On Air", 124.0f, "C Major", std::nullopt, "M"));
  // Inserted first but last by artist and title, so its win comes from the library's order, not
  // from the order of insertion.
  const models::Track later = add(row("Twin Z", 124.0f, "C Major", std::nullopt, "Z"));
  add(row("Twin B", 124.0f, "C Major", std::nullopt, "B"));
  auto choice = next(on_air);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->track.id, later.id);
}

// With every candidate in the history, the choice falls back to played tracks and says so in
// looped_history. The penalty depends on the place in the history: the older entry keeps 0.2 of
// its score, the newer 0.6. "First" would win a tie by its artist, so it is the penalty that
// decides.
TEST_F(Choosing, OnceEveryTrackPlayedTheFirstPlayedScoresLowest) {
  const models::Track on_air = add(row("On Air", 124.0f, "C Major", std::nullopt, "M"));
  const models::Track first = add(row("First", 124.0f, "C Major", std::nullopt, "Z"));
  const models::Track second = add(row("Second", 124.0f, "C Major", std::nullopt, "A"));
  const std::vector<std::int64_t> history{*first.id, *second.id};
  auto choice = next(on_air, history);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->looped_history);
  EXPECT_EQ(choice->track.id, second.id);
  // The two tracks match in all that is scored, so one score without history serves as the base
  // for both.
  const double fresh = *score_candidate(on_air, first, EnergyArc::Cruise, {});
  EXPECT_NEAR(*score_candidate(on_air, first, EnergyArc::Cruise, history), 0.2 * fresh, 1e-12);
  EXPECT_NEAR(*score_candidate(on_air, second, EnergyArc::Cruise, history), 0.6 * fresh, 1e-12);
}

// The Peak bonus is 0.015 for each point of energy, capped at 10 points: 4 gives 0.06, while 10
// and 14 both give 0.15. An unknown energy adds nothing.
TEST(AutopilotScore, ThePeakArcAddsEnergyAndAShortTrackScoresHalf) {
  models::Track on_air = row("On Air", 126.0f, "D Minor");
  on_air.id = 1;
  struct Case {
    std::optional<double> energy;
    double peak_bonus;
  };
  for (const Case& c : {Case{10.0, 0.15}, Case{4.0, 0.06}, Case{std::nullopt, 0.0}, Case{14.0, 0.15}}) {
    models::Track t = row("Cand", 126.0f, "D Minor", c.energy);
    t.id = 2;
    const double cruise = *score_candidate(on_air, t, EnergyArc::Cruise, {});
    EXPECT_NEAR(*score_candidate(on_air, t, EnergyArc::Peak, {}) - cruise, c.peak_bonus, 1e-12);
    EXPECT_NEAR(*score_candidate(on_air, t, EnergyArc::Warmup, {}), cruise, 1e-12);
  }
  models::Track t = row("Cand", 126.0f, "D Minor");
  t.id = 2;
  // Exactly 120 s still earns the full score; 119 s is halved.
  t.duration = 120.0;
  const double full = *score_candidate(on_air, t, EnergyArc::Cruise, {});
  t.duration = 119.0;
  EXPECT_NEAR(*score_candidate(on_air, t, EnergyArc::Cruise, {}), full / 2.0, 1e-12);
  t.id.reset();
  EXPECT_FALSE(score_candidate(on_air, t, EnergyArc::Cruise, {}));
}

TEST(AutopilotEligibility, NeedsAnIdAPathADurationATempoAndAKey) {
  models::Track t = row("Cand", 126.0f, "D Minor");
  t.id = 2;
  // An on-air id of -1 matches no row, so each refusal below comes from the one field changed.
  EXPECT_TRUE(candidate_eligible(t, -1, {}));
  EXPECT_FALSE(candidate_eligible(t, 2, {}));
  const std::vector<std::int64_t> excluded{2};
  EXPECT_FALSE(candidate_eligible(t, -1, excluded));
  models::Track blank = t;
  blank.path = "  \t";
  EXPECT_FALSE(candidate_eligible(blank, -1, {}));
  models::Track silent = t;
  silent.duration = 0.0;
  EXPECT_FALSE(candidate_eligible(silent, -1, {}));
  models::Track no_tempo = t;
  no_tempo.bpm = 0.0f;
  EXPECT_FALSE(candidate_eligible(no_tempo, -1, {}));
}

// With the missing energy read as 5, the three stand at 7, 5 and 3: Warmup takes the lowest, Peak
// the highest and Cruise the middle one. The keyless track has energy 1 and would win Warmup if it
// were eligible.
TEST_F(Choosing, TheOpeningFollowsTheArcWithAMissingEnergyCountedAsFive) {
  const models::Track seven = add(row("Seven", 124.0f, "C Major", 7.0, "A"));
  const models::Track none = add(row("None", 124.0f, "C Major", std::nullopt, "B"));
  const models::Track three = add(row("Three", 124.0f, "C Major", 3.0, "C"));
  add(row("Keyless", 124.0f, std::nullopt, 1.0, "D"));
  EXPECT_EQ(pick_opening_track(db_, EnergyArc::Warmup, {})->id, three.id);
  EXPECT_EQ(pick_opening_track(db_, EnergyArc::Peak, {})->id, seven.id);
  EXPECT_EQ(pick_opening_track(db_, EnergyArc::Cruise, {})->id, none.id);
  const std::vector<std::int64_t> all{*seven.id, *none.id, *three.id};
  EXPECT_FALSE(pick_opening_track(db_, EnergyArc::Cruise, all));
}

// The length is converted at 48 kHz, so 96,000 frames make 2 s. The track has no id or key, which
// marks it as not from the library.
TEST(AutopilotSyntheticTrack, TakesTheFileNameLengthAndTempoOfTheDeck) {
  audio_engine::DeckRuntimeSnapshot s;
  s.track_path = "/sets/Deep Song.flac";
  s.track_length_frames = 96000.0;
  s.bpm = 122.5;
  const models::Track t = synthetic_track_for_snapshot(s);
  EXPECT_FALSE(t.id);
  EXPECT_EQ(t.title, "Deep Song");
  EXPECT_EQ(t.path, "/sets/Deep Song.flac");
  EXPECT_DOUBLE_EQ(t.duration, 2.0);
  EXPECT_EQ(t.bpm, 122.5f);
  EXPECT_FALSE(t.key);
  // A deck without a file still yields a usable track, with a placeholder title and no length.
  audio_engine::DeckRuntimeSnapshot empty;
  EXPECT_EQ(synthetic_track_for_snapshot(empty).title, "Unknown");
  EXPECT_DOUBLE_EQ(synthetic_track_for_snapshot(empty).duration, 0.0);
}

}  // namespace
}  // namespace torvex::autopilot

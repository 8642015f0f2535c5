/*
 * Checks automatic cue points in two layers. The first tests feed hand-made curves and energies to
 * the pure functions, which turn a waveform into energies and energies into named beats. The
 * AutoCueStore tests then run generate_auto_cues on a real database holding one track, and look at
 * which cues are stored, which older ones survive, and what is reported when a step fails. The
 * stored grid and waveform are silent, so the placements worked out for equal energies hold there
 * too.
 */
#include "auto_cue/auto_cue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::auto_cue {
namespace {

// Downbeats of a 4/4 grid as beat indices from 0: for 10 beats 0, 4 and 8.
std::vector<std::size_t> every_fourth(std::size_t beats) {
  std::vector<std::size_t> d;
  for (std::size_t k = 0; k < beats; k += 4) d.push_back(k);
  return d;
}

std::vector<std::pair<std::string, std::size_t>> names_and_beats(const std::vector<PlacedCue>& cues) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& c : cues) out.emplace_back(c.name, c.beat);
  return out;
}

using Placement = std::vector<std::pair<std::string, std::size_t>>;

// The index is time / duration x (size - 1), rounded and held within the curve. With five values
// over 100 s, 12.5 s gives 0.5 and so index 1, while 12.4 s gives 0.496 and so index 0. An empty
// curve or a zero duration gives 0.
TEST(EnergyAtTime, StretchesTheCurveOverTheDurationAndTakesTheNearestValue) {
  const std::vector<double> curve{0.0, 0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(energy_at_time(curve, 0.0, 100.0), 0.0);
  EXPECT_EQ(energy_at_time(curve, 100.0, 100.0), 0.4);
  EXPECT_EQ(energy_at_time(curve, 500.0, 100.0), 0.4);
  EXPECT_EQ(energy_at_time(curve, -5.0, 100.0), 0.0);
  EXPECT_EQ(energy_at_time(curve, 12.5, 100.0), 0.1) << "0.5 rounds away from zero";
  EXPECT_EQ(energy_at_time(curve, 12.4, 100.0), 0.0);
  EXPECT_EQ(energy_at_time(curve, 50.0, 0.0), 0.0);
  EXPECT_EQ(energy_at_time({}, 50.0, 100.0), 0.0);
}

// A peak of 0.5 is silence, since the energy is the distance from 0.5 doubled. Each value is then
// averaged with up to five neighbours on either side, and the sum is divided by the number of
// values really there, which is why index 15 of 20 divides by 10 and not 11.
TEST(EnergyCurve, MixesTheLowBandInAndSmoothsOverElevenValues) {
  std::vector<float> peaks(20, 0.5f);
  peaks[10] = 1.0f;  // |1 - 0.5| x 2 = 1
  const auto plain = energy_curve(peaks, nullptr);
  ASSERT_EQ(plain.size(), 20u);
  EXPECT_DOUBLE_EQ(plain[10], 1.0 / 11.0);
  EXPECT_DOUBLE_EQ(plain[0], 0.0);
  EXPECT_DOUBLE_EQ(plain[15], 1.0 / 10.0) << "indices 10..19 at the end";
  EXPECT_DOUBLE_EQ(plain[19], 0.0);
  EXPECT_DOUBLE_EQ(plain[16], 0.0);

  const std::vector<float> bass{2.0f, -1.0f};  // taken as 1 and 0
  // The two bass values are stretched over the four peaks, so the first half gets the clamped 1
  // and the second half the clamped 0.
  const auto mixed = energy_curve(std::vector<float>(4, 0.5f), &bass);
  // a = 0.35, 0.35, 0, 0 before smoothing: every value sees all four.
  for (const double v : mixed) EXPECT_DOUBLE_EQ(v, 0.7 / 4.0);
}

// With 100 beats the Outro Start falls at floor(17 x 100 / 20) = 85. Fillers are tried at beats 0
// and 64; the one at 0 gives way to the Intro already there.
TEST(Placement, EqualEnergiesGiveIntroOutroAndPhraseFillers) {
  const Placement expected{{"Intro", 0}, {"Phrase", 64}, {"Outro Start", 85}};
  EXPECT_EQ(names_and_beats(place_cues(std::vector<double>(100, 0.4), every_fourth(100))), expected);
  // Under 48 beats the Intro is the only candidate; beat 0 is the one filler.
  EXPECT_EQ(names_and_beats(place_cues(std::vector<double>(20, 0.0), every_fourth(20))), (Placement{{"Intro", 0}}));
}

TEST(Placement, CandidatesSevenBeatsApartKeepTheHigherRankEightApartKeepBoth) {
  // Silence, then full energy from beat `step` on: the Intro three beats
  // before the step, the Build on it (too close to the Intro), the Drop
  // eight beats after it, and the Outro Start at floor(17 x 64 / 20) = 54.
  auto energies = [](std::size_t step) {
    std::vector<double> e(64, 0.0);
    for (std::size_t k = step; k < e.size(); ++k) e[k] = 1.0;
    return e;
  };
  EXPECT_EQ(names_and_beats(place_cues(energies(39), every_fourth(64))),
            (Placement{{"Phrase", 0}, {"Intro", 36}, {"Drop", 47}}))
      << "the Outro Start lies 7 beats after the Drop";
  // One beat earlier the Drop moves to 46 while the Outro Start stays at 54, as it depends on the
  // grid length alone. The gap is now 8, so both are kept.
  EXPECT_EQ(names_and_beats(place_cues(energies(38), every_fourth(64))),
            (Placement{{"Phrase", 0}, {"Intro", 35}, {"Drop", 46}, {"Outro Start", 54}}));
  // The one filler of a short grid is beat 0, only 8 or more beats from the Intro.
  auto late_intro = [](std::size_t intro) {
    std::vector<double> e(40, 0.0);
    for (std::size_t k = intro; k < e.size(); ++k) e[k] = 1.0;
    return e;
  };
  EXPECT_EQ(names_and_beats(place_cues(late_intro(10), every_fourth(40))), (Placement{{"Intro", 7}}));
  EXPECT_EQ(names_and_beats(place_cues(late_intro(11), every_fourth(40))), (Placement{{"Phrase", 0}, {"Intro", 8}}));
}

// A database with one track whose audio file does not exist unless a test writes it, so a test
// that stores no analysis reaches the decoding error. db_ is declared after dir_ and is therefore
// destroyed first, before the directory object its file lies in.
class AutoCueStore : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests may use db_ and id_
  // without checking them.
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(*opened));
    auto track = test::minimal_track((dir_ / "track.wav").string());
    track.duration = 10.0;
    auto id = db_->insert_track(track);
    ASSERT_TRUE(id) << id.error().to_string();
    id_ = *id;
  }

  // A grid of `beats` beats every 0.5 s, downbeats every fourth, and a
  // silent waveform.
  void store_silent_analysis(std::size_t beats) {
    // Beat numbers count from 1 while the placement functions count beats from 0: beat index 64 is
    // number 65 and lies at 32 s.
    models::BeatgridResult grid;
    for (std::size_t k = 0; k < beats; ++k) {
      grid.beats.push_back({0.5 * static_cast<double>(k), static_cast<std::uint32_t>(k + 1), k % 4 == 0, 0.9});
    }
    grid.bpm = 120.0;
    ASSERT_TRUE(db_->save_beatgrid(id_, grid));
    const std::vector<float> peaks(200, 0.5f);
    ASSERT_TRUE(db_->save_waveform(id_, peaks, 441000, std::nullopt, std::nullopt, std::nullopt));
  }

  void add_cue(const char* label, const char* type = "memory", double position = 3.0) {
    models::CuePoint cue;
    cue.track_id = id_;
    cue.position = position;
    cue.type = type;
    cue.label = std::string(label);
    cue.created_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(db_->add_cue_point(cue));
  }

  // Labels in the order the database returns the cues, with "-" for a cue that has none.
  std::vector<std::string> labels() {
    auto cues = db_->get_cue_points(id_);
    EXPECT_TRUE(cues);
    std::vector<std::string> out;
    for (const auto& c : *cues) out.push_back(c.label.value_or("-"));
    return out;
  }

  test::TempDir dir_;
  std::optional<database::Database> db_;
  std::int64_t id_ = 0;
};

// 20 beats are under the 48 that other candidates need, so only the Intro at beat 0 remains.
// Comparing the stored cues with the returned ones also covers the ids given on insertion.
TEST_F(AutoCueStore, AShortGridStoresTheIntroAloneAsAMemoryCue) {
  store_silent_analysis(20);
  const auto cues = generate_auto_cues(*db_, id_);
  ASSERT_TRUE(cues) << cues.error().to_string();
  ASSERT_EQ(cues->size(), 1u);
  const auto& cue = cues->front();
  EXPECT_TRUE(cue.id);
  EXPECT_EQ(cue.track_id, id_);
  EXPECT_EQ(cue.position, 0.0);
  EXPECT_EQ(cue.type, "memory");
  EXPECT_EQ(cue.label, "Auto: Intro");
  EXPECT_EQ(cue.color, "#00B8D9");
  EXPECT_FALSE(cue.hot_cue_number);
  auto stored = db_->get_cue_points(id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *cues);
}

// The prefix is "Auto:" with its case and colon but no space, and the cue type does not matter:
// the hot cue "Auto:Mine" goes as well. The expected list follows the positions, with the kept
// cues at 2, 4 and 5 s between the Intro at 0 s and the Phrase at 32 s.
TEST_F(AutoCueStore, ReplacesOnlyCuesLabelledWithTheExactPrefix) {
  store_silent_analysis(100);
  add_cue("Auto: Drop");
  add_cue("Auto:Mine", "hot_cue", 1.0);
  add_cue("auto: lower", "memory", 2.0);
  add_cue("Auto without colon", "memory", 4.0);
  add_cue("My cue", "memory", 5.0);
  const auto cues = generate_auto_cues(*db_, id_);
  ASSERT_TRUE(cues) << cues.error().to_string();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Auto: Intro", "auto: lower", "Auto without colon", "My cue",
                                                "Auto: Phrase", "Auto: Outro Start"}));
  // A second run replaces its own cues and keeps the others.
  ASSERT_TRUE(generate_auto_cues(*db_, id_));
  // Three generated and three kept; a run that left its earlier cues in place would give nine.
  EXPECT_EQ(labels().size(), 6u);
}

// Deleting the old cues and inserting the new ones must succeed or fail as a whole. The trigger
// refuses one of the three new cues, and neither the deletion nor another insert may remain.
TEST_F(AutoCueStore, AFailedInsertKeepsTheOldCues) {
  store_silent_analysis(100);
  add_cue("Auto: Old");
  add_cue("My cue", "memory", 5.0);
  {
    // conn lives only in this block, so it is given up before generate_auto_cues turns to the same
    // database.
    auto conn = db_->lock_conn();
    ASSERT_TRUE(conn);
    ASSERT_EQ(sqlite3_exec(conn->get(),
                           "CREATE TRIGGER refuse_outro BEFORE INSERT ON cue_points "
                           "WHEN NEW.label = 'Auto: Outro Start' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const auto cues = generate_auto_cues(*db_, id_);
  ASSERT_FALSE(cues);
  EXPECT_EQ(cues.error().to_string(), "Failed to save auto cue: refused");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Auto: Old", "My cue"}));
}

// Takes the steps in their order, repairing the one before to reach the next: track, stored grid
// without beats, grid computed from the file, waveform computed from the file. A stored grid
// without beats is an error and is not computed anew.
TEST_F(AutoCueStore, ErrorsNameTheFailedStep) {
  auto missing = generate_auto_cues(*db_, id_ + 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Failed to load track: Query returned no rows");

  ASSERT_TRUE(db_->save_beatgrid(id_, models::BeatgridResult{}));
  auto no_beats = generate_auto_cues(*db_, id_);
  ASSERT_FALSE(no_beats);
  EXPECT_EQ(no_beats.error().to_string(), "Cannot generate auto cues: beatgrid has no beats");

  ASSERT_TRUE(db_->delete_beatgrid(id_));
  auto no_file = generate_auto_cues(*db_, id_);
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().to_string().starts_with("Failed to generate beatgrid: Failed to open audio file"))
      << no_file.error().to_string();

  store_silent_analysis(20);
  ASSERT_TRUE(db_->delete_waveform(id_));
  auto no_wave = generate_auto_cues(*db_, id_);
  ASSERT_FALSE(no_wave);
  // The system's own wording after the last colon is copied from the message itself, so only the
  // chain of prefixes and the path are pinned.
  EXPECT_EQ(no_wave.error().message(), "Failed to generate waveform: Failed to generate waveform for: " +
                                           (dir_ / "track.wav").string() + ": Failed to open audio file: " +
                                           no_wave.error().message().substr(no_wave.error().message().rfind(": ") + 2));
}

// Here the audio file exists and nothing is stored, so both analyses are computed from the clicks.
// The cues must come back in strictly rising position, and the database must still hold neither
// grid nor waveform.
TEST_F(AutoCueStore, ComputesAMissingGridAndWaveformWithoutStoringThem) {
  test::write_wav(dir_ / "track.wav", test::click_track(120.0, 44100.0, 40.0), 1, 44100);
  const auto cues = generate_auto_cues(*db_, id_);
  ASSERT_TRUE(cues) << cues.error().to_string();
  EXPECT_FALSE(cues->empty());
  for (std::size_t i = 1; i < cues->size(); ++i) EXPECT_LT((*cues)[i - 1].position, (*cues)[i].position);
  EXPECT_FALSE(*db_->has_beatgrid(id_));
  EXPECT_FALSE(*db_->has_waveform(id_));
}

}  // namespace
}  // namespace torvex::auto_cue

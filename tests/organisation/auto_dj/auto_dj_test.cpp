/*
 * Pins how a next track is scored and chosen, down to exact scores, reason phrases and error
 * texts. Table tests first check the harmonic, energy, tempo and genre parts one at a time,
 * leaving the other fields of the tracks unset. Later tests check the weighted total with its
 * recency factor, the reading of the config from JSON, and finally suggest_next_tracks against a
 * database opened in a temporary directory, where unanalysed tracks must be left out and the rest
 * come back best first. A case that sets no config field runs on the defaults.
 */
#include "auto_dj/auto_dj.h"

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::auto_dj {
namespace {

// An empty optional means the value is unknown, which is scored differently from a poor match. The
// path is built from the id, so two ids never give the same path.
models::Track track(std::int64_t id, std::optional<float> bpm, std::optional<std::string> key,
                    std::optional<double> energy, std::optional<std::string> genre = std::nullopt) {
  auto t = test::minimal_track("/m/" + std::to_string(id) + ".flac");
  t.id = id;
  t.bpm = bpm;
  t.key = std::move(key);
  t.energy = energy;
  t.genre = std::move(genre);
  return t;
}

// A failed calculation is recorded with its error text and a default score is returned, so the
// calling loop goes on to its next case instead of dereferencing an empty result.
CompatibilityScore score(const models::Track& current, const models::Track& candidate, const AutoDJConfig& config = {},
                         std::vector<std::int64_t> recent = {}) {
  auto s = calculate_compatibility(current, candidate, config, recent);
  EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
  return s ? *s : CompatibilityScore{};
}

// An unknown key scores 0.5, above the 0.3 of two known keys that clash, so a track without a
// usable key is preferred to one that is known not to fit.
TEST(HarmonicScore, GradesTheCandidatesCodeByTheCurrentCodesMatchList) {
  struct Case {
    std::optional<std::string> current, candidate;
    double expected;
  };
  // Keys are compared by their code and not by their spelling, which is why C# Major and Db Major
  // match perfectly. A missing, empty or unrecognised name on either side gives the neutral 0.5.
  for (const Case& c : {
           Case{"C# Major", "Db Major", 1.0},  // both 3B
           Case{"A Minor", "A Minor", 1.0},    // 8A
           Case{"A Minor", "E Minor", 0.9},    // 9A: "Very Compatible"
           Case{"A Minor", "C Major", 0.85},   // 8B: the other letter
           Case{"A Minor", "B Minor", 0.7},    // 10A: two steps
           Case{"A Minor", "F# Major", 0.3},   // 2B
           Case{"A Minor", "H Minor", 0.5},    // "Unknown"
           Case{std::nullopt, "A Minor", 0.5},
           Case{"A Minor", "", 0.5},
       }) {
    const auto s = calculate_harmonic_score(track(1, {}, c.current, {}), track(2, {}, c.candidate, {}));
    EXPECT_DOUBLE_EQ(s, c.expected) << c.current.value_or("-") << " / " << c.candidate.value_or("-");
  }
}

// The same step in energy is graded differently for each flow, so every row sets the flow as well
// as both energies.
TEST(EnergyScore, FollowsTheWantedFlow) {
  struct Case {
    EnergyFlow flow;
    double current, candidate, expected;
  };
  // In relative terms, Build gives 1.0 to a rise of 15% (0.5 to 0.575), 0.8 to one of 25% and 0.7
  // to one of 7%, while any fall here gets 0.3. Drop mirrors this for falls, with 10% and 20% both
  // ideal. The rows with a current energy of 0.0 cover the case where no ratio can be formed, and
  // they must still yield a plain score.
  for (const Case& c : {
           Case{EnergyFlow::Build, 0.5, 0.575, 1.0},   Case{EnergyFlow::Build, 0.5, 0.625, 0.8},
           Case{EnergyFlow::Build, 0.5, 0.535, 0.7},   Case{EnergyFlow::Build, 0.5, 0.51, 0.5},
           Case{EnergyFlow::Build, 0.5, 0.49, 0.3},    Case{EnergyFlow::Build, 0.0, 0.3, 0.5},
           Case{EnergyFlow::Build, 0.0, 0.0, 0.3},     Case{EnergyFlow::Drop, 0.625, 0.5625, 1.0},
           Case{EnergyFlow::Drop, 0.625, 0.5, 1.0},    Case{EnergyFlow::Drop, 0.5, 0.475, 0.7},
           Case{EnergyFlow::Drop, 0.5, 0.505, 0.3},    Case{EnergyFlow::Drop, 0.5, 0.36, 0.8},
           Case{EnergyFlow::Drop, 0.5, 0.2, 0.5},      Case{EnergyFlow::Drop, 0.0, 0.0, 0.3},
           Case{EnergyFlow::Maintain, 0.5, 0.52, 1.0}, Case{EnergyFlow::Maintain, 0.5, 0.46, 0.9},
           Case{EnergyFlow::Maintain, 0.5, 0.57, 0.7}, Case{EnergyFlow::Maintain, 0.5, 0.4, 0.5},
           Case{EnergyFlow::Maintain, 0.5, 0.7, 0.3},  Case{EnergyFlow::Maintain, 0.0, 0.2, 0.3},
       }) {
    AutoDJConfig config;
    config.energy_flow = c.flow;
    EXPECT_DOUBLE_EQ(score(track(1, {}, {}, c.current), track(2, {}, {}, c.candidate), config).energy_score, c.expected)
        << to_string(c.flow) << " " << c.current << " -> " << c.candidate;
  }
  // An absent energy gives the neutral 0.5, unlike a current energy of 0.0, which scores 0.3 under
  // Maintain above.
  EXPECT_DOUBLE_EQ(score(track(1, {}, {}, {}), track(2, {}, {}, 0.5)).energy_score, 0.5);
}

TEST(TempoScore, AcceptsCloseHalfDoubleAndSimpleRatioTempos) {
  struct Case {
    float current, candidate;
    double tolerance, expected;
  };
  // The first row has a tolerance of 0, so a gap of 0.8 must count as a match regardless of the
  // setting. A gap of 3 is half the tolerance of 6 and gives 0.85. 64.5 is 0.5 away from half of
  // 128, 135 is 3/2 of 90, and 160 is 4/3 of 120. 100 is no exact ratio but lies 4 from 96, three
  // quarters of 128. 110 is 18 away and fits nothing.
  for (const Case& c : {
           Case{128.0f, 128.8f, 0.0, 1.0},
           Case{128.0f, 131.0f, 6.0, 0.85},
           Case{128.0f, 64.5f, 6.0, 0.8},
           Case{90.0f, 135.0f, 6.0, 0.7},
           Case{120.0f, 160.0f, 6.0, 0.7},
           Case{128.0f, 100.0f, 6.0, 0.7},
           Case{128.0f, 110.0f, 6.0, 0.2},
       }) {
    AutoDJConfig config;
    config.bpm_tolerance = c.tolerance;
    EXPECT_NEAR(score(track(1, c.current, {}, {}), track(2, c.candidate, {}, {}), config).bpm_score, c.expected, 1e-9)
        << c.current << " -> " << c.candidate;
  }
  // Keys and energies are unknown here, and their neutral scores add no phrase, so the tempo
  // phrase stands alone.
  EXPECT_EQ(score(track(1, 128.0f, {}, {}), track(2, 110.0f, {}, {})).reason, "tempo difference");
  EXPECT_DOUBLE_EQ(score(track(1, {}, {}, {}), track(2, 128.0f, {}, {})).bpm_score, 0.5);
}

// The relation is not symmetric: house to deep house gives 0.8, but deep house to house only 0.6.
// Swapping the arguments therefore changes the result.
TEST(GenreScore, FamiliesAreKeyedOnTheCurrentGenre) {
  struct Case {
    std::optional<std::string> current, candidate;
    double expected;
  };
  // An empty genre is unknown and gives 0.5, while a single space counts as a genre that matches
  // nothing and gives 0.4. The last row needs case folding beyond ASCII.
  for (const Case& c : {
           Case{"House", "hOUSE", 1.0},
           Case{"rock", "hard rock", 0.8},
           Case{"house", "deep house", 0.8},
           Case{"deep house", "house", 0.6},
           Case{"hard rock", "rock", 0.6},
           Case{"jazz", "metal", 0.4},
           Case{" ", "house", 0.4},
           Case{"", "house", 0.5},
           Case{std::nullopt, "house", 0.5},
           Case{"ÉLECTRO", "électro", 1.0},
       }) {
    EXPECT_DOUBLE_EQ(calculate_genre_score(track(1, {}, {}, {}, c.current), track(2, {}, {}, {}, c.candidate)),
                     c.expected)
        << c.current.value_or("-") << " / " << c.candidate.value_or("-");
  }
}

TEST(Compatibility, WeighsThePartsAndAppliesTheRecencyFactor) {
  const auto current = track(1, 128.0f, "A Minor", 0.5, "house");
  const auto best = track(2, 128.0f, "A Minor", 0.5, "house");
  const auto s = score(current, best);
  // All four parts are 1.0 and the total is still only 0.95, so a perfect match under the default
  // weights does not reach 1.0.
  EXPECT_DOUBLE_EQ(s.total, 0.95);
  EXPECT_EQ(s.reason, "perfect harmonic match, ideal energy flow, BPM match");
  EXPECT_DOUBLE_EQ(s.recency_penalty, 1.0);

  // Track 2 is placed at positions 0 and 5 to show that the earliest position decides. Position 0
  // gives the strongest factor, 0.2, and the last of the 20 positions, held by id 119, gives 0.96,
  // an average step of 0.04 per place. An id that is not in the list keeps 1.0.
  std::vector<std::int64_t> recent(20);
  for (std::size_t i = 0; i < recent.size(); ++i) recent[i] = 100 + static_cast<std::int64_t>(i);
  recent[0] = 2;
  recent[5] = 2;
  EXPECT_DOUBLE_EQ(score(current, best, {}, recent).total, 0.95 * 0.2);
  EXPECT_DOUBLE_EQ(calculate_recency_penalty(119, recent), 0.96);
  EXPECT_DOUBLE_EQ(calculate_recency_penalty(7, recent), 1.0);
  EXPECT_DOUBLE_EQ(calculate_recency_penalty(7, {}), 1.0);

  // Harmonic 0.7, energy 0.7, tempo 0.5: every part in its silent band.
  const auto quiet = score(current, track(3, {}, "B Minor", 0.57, "house"));
  // The genres are equal, which scores 1.0 but adds no phrase, so the fallback text is used.
  EXPECT_EQ(quiet.reason, "compatible mix");

  auto no_id = best;
  no_id.id.reset();
  const auto refused = calculate_compatibility(current, no_id, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Candidate track has no ID");

  // The text is compared whole, so the key order is fixed too. The total prints as
  // 0.9500000000000001 because the writer keeps full precision, a difference that EXPECT_DOUBLE_EQ
  // tolerates above.
  EXPECT_EQ(
      foundation::to_json_text(s),
      "{\"total\":0.9500000000000001,\"harmonic_score\":1.0,\"energy_score\":1.0,\"bpm_score\":1.0,\"genre_score\":1.0,"
      "\"recency_penalty\":1.0,\"reason\":\"perfect harmonic match, ideal energy flow, BPM match\"}");
}

TEST(AutoDJConfigReader, ReadsObjectsAndArraysWithDefaults) {
  const auto empty = read_auto_dj_config("{}");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, AutoDJConfig{});

  // Whole numbers are accepted for floating-point fields, unknown fields are skipped whatever
  // their value, and fields left out keep their defaults.
  const auto some = read_auto_dj_config(R"({"harmonic_weight": 1, "energy_flow": "build", "max_suggestions": 3,
                                            "other": [1, 2]})");
  ASSERT_TRUE(some) << some.error().to_string();
  EXPECT_EQ(some->harmonic_weight, 1.0);
  EXPECT_EQ(some->energy_flow, EnergyFlow::Build);
  EXPECT_EQ(some->max_suggestions, 3u);
  EXPECT_EQ(some->bpm_tolerance, 6.0);

  // A flow may also be written as an object whose one key is the variant name and whose value is
  // null.
  const auto object_flow = read_auto_dj_config(R"({"energy_flow": {"drop": null}})");
  ASSERT_TRUE(object_flow) << object_flow.error().to_string();
  EXPECT_EQ(object_flow->energy_flow, EnergyFlow::Drop);

  // The array form is positional, so reordering the fields of AutoDJConfig would change the
  // meaning of such input.
  const auto array = read_auto_dj_config(R"([0.1, 0.2, 0.3, 0.4, 0.5, "drop", 7, 2.5])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, (AutoDJConfig{0.1, 0.2, 0.3, 0.4, 0.5, EnergyFlow::Drop, 7, 2.5}));

  struct Case {
    const char* json;
    const char* message;
  };
  // The column shows where reading stopped. In the object rows that is the closing brace after the
  // bad value: in the row with flow 3, the digit is at column 17 and the brace at 18. For the bare
  // string it is the closing quote at column 3.
  for (const Case& c : {
           Case{R"({"bpm_weight": 1, "bpm_weight": 2})", "duplicate field `bpm_weight` at line 1 column 34"},
           Case{R"({"energy_flow": "up"})",
                "unknown variant `up`, expected one of `build`, `maintain`, `drop` at "
                "line 1 column 21"},
           Case{R"({"energy_flow": 3})", "invalid type: integer `3`, expected enum EnergyFlow at line 1 column 18"},
           Case{R"({"max_suggestions": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 23"},
           Case{R"({"max_suggestions": 2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 24"},
           Case{R"({"bpm_tolerance": "6"})", "invalid type: string \"6\", expected f64 at line 1 column 22"},
           Case{R"("x")", "invalid type: string \"x\", expected struct AutoDJConfig at line 1 column 3"},
       }) {
    const auto r = read_auto_dj_config(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.message) << c.json;
  }
}

class Suggestions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(*opened));
  }

  // The counter in the path keeps paths distinct even when two tracks share an artist.
  std::int64_t add(const std::string& artist, std::optional<float> bpm, std::optional<std::string> key,
                   std::optional<double> energy) {
    auto t = test::minimal_track("/m/" + artist + std::to_string(next_++) + ".flac", artist);
    t.artist = artist;
    t.bpm = bpm;
    t.key = std::move(key);
    t.energy = energy;
    auto id = db_->insert_track(t);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }

  // Declared before db_, so it is destroyed after it and the database is gone before the directory
  // that holds its file.
  test::TempDir dir_;
  std::optional<database::Database> db_;
  int next_ = 0;
};

TEST_F(Suggestions, ScoresAnalysedTracksBestFirstWithTiesInLibraryOrder) {
  const auto current = add("m", 128.0f, "A Minor", 0.5);
  const auto far = add("a", 90.0f, "F# Major", 0.9);
  // This tie is inserted before the other one but has the later artist, so insertion order and
  // library order disagree.
  const auto tie_late = add("z", 128.0f, "A Minor", 0.5);
  const auto tie_early = add("b", 128.0f, "A Minor", 0.5);
  add("c", {}, "A Minor", 0.5);     // no tempo
  add("d", 128.0f, {}, 0.5);        // no key
  add("e", 128.0f, "A Minor", {});  // no energy
  const auto empty_key = add("f", 128.0f, "", 0.5);

  const auto r = suggest_next_tracks(current, {}, *db_, {});
  ASSERT_TRUE(r) << r.error().to_string();
  std::vector<std::int64_t> ids;
  for (const auto& s : *r) ids.push_back(*s.track.id);
  // The two ties come in artist order, b before z. The empty key counts as analysed and takes part
  // with a harmonic score of 0.5 instead of 1.0. The current track itself is not suggested.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{tie_early, tie_late, empty_key, far}));

  AutoDJConfig two;
  two.max_suggestions = 2;
  EXPECT_EQ(suggest_next_tracks(current, two, *db_, {})->size(), 2u);
  AutoDJConfig none;
  // A limit of zero is a success with an empty list, unlike having no analysed candidates, which
  // is an error.
  none.max_suggestions = 0;
  EXPECT_TRUE(suggest_next_tracks(current, none, *db_, {})->empty());

  // The recency factor is applied before sorting, so the track that won the tie now falls behind
  // its equal.
  const std::vector<std::int64_t> recent{tie_early};
  const auto penalised = suggest_next_tracks(current, {}, *db_, recent);
  ASSERT_TRUE(penalised);
  EXPECT_EQ(*penalised->front().track.id, tie_late);

  const auto json = foundation::to_json_text(r->front());
  EXPECT_TRUE(json.starts_with("{\"track\":{\"id\":")) << json;
  EXPECT_NE(json.find(",\"score\":{\"total\":"), std::string::npos) << json;
}

TEST_F(Suggestions, FailuresNameTheStep) {
  const auto missing = suggest_next_tracks(42, {}, *db_, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Failed to get current track: Query returned no rows");
  const auto current = add("m", 128.0f, "A Minor", 0.5);
  // Without a tempo this track is no candidate, and the current track does not count as one, so
  // nothing is left to score.
  add("a", {}, "A Minor", 0.5);
  const auto none = suggest_next_tracks(current, {}, *db_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No analyzed tracks available for suggestions");
}

}  // namespace
}  // namespace torvex::auto_dj

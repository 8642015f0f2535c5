/*
 * Checks how the duplicate detector scores a pair of tracks, which pairs it compares at all and
 * how it joins kept pairs into groups. The scoring tests call calculate_similarity directly, with
 * thresholds set so that chosen criteria count or drop out. The grouping tests run
 * detect_duplicates, which narrows tracks to candidate pairs by duration, scores them and clusters
 * the result, and they read its progress from standard output and the callback. Most tracks are
 * made up in memory; real audio files are written only where hashing or fingerprinting has to read
 * them.
 */
#include "duplicates/duplicates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fingerprint/fingerprint.h"
#include "similarity/similarity.h"
#include "support/audio_files.h"
#include "support/generated_library.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::duplicates {
namespace {

namespace fs = std::filesystem;

// The values are positional: fingerprint, metadata and audio thresholds, the duration tolerance in
// seconds, then file hashing. Hashing is off, so the made-up paths of track() need not exist.
constexpr DuplicateConfig kScan{0.92, 0.85, 0.80, 5.0, false};

// Artist and album default to the same text for every track, so two tracks differ only in what a
// test names. Bitrate, sample rate and fingerprint are left as the model sets them.
models::Track track(std::int64_t id, std::string title, double duration, std::string artist = "Artist",
                    std::string album = "Album") {
  models::Track t;
  t.id = id;
  t.path = "/music/" + std::to_string(id) + ".mp3";
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.duration = duration;
  return t;
}

models::Track with_rates(models::Track t, std::int32_t bitrate, std::int32_t sample_rate) {
  t.bitrate = bitrate;
  t.sample_rate = sample_rate;
  return t;
}

models::Track with_fingerprint(models::Track t, std::string fp) {
  t.fingerprint = std::move(fp);
  return t;
}

// A criterion enters the weighted mean only if it reaches its own threshold, and the method string
// lists those that did. In the remix row the fingerprint weighs 1.5 and the audio 1.0, while
// metadata stays below 0.85 because of the longer title and is left out of both sum and divisor.
// The classification is read from the titles: a version word on one side, on both sides, or a live
// marker on one side each give a different class.
TEST(CalculateSimilarity, WeighsTheCriteriaThatCountAndClassifiesByTheTitles) {
  struct Case {
    const char* name;
    models::Track a, b;
    std::optional<double> score;  // none: no pair
    std::string method;
    ConfidenceLevel confidence;
    DuplicateClassification classification;
  };
  using C = DuplicateClassification;
  using L = ConfidenceLevel;
  // "AAAA" decodes to three zero bytes, "AAA/" to two zero bytes and 0x3F:
  // 18 of 24 bits equal
  const std::vector<Case> cases = {
      {"equal tags and audio, no fingerprints", with_rates(track(1, "Song", 200), 320, 44100),
       with_rates(track(2, "Song", 200), 320, 44100), 1.0, "metadata+audio_characteristics", L::High,
       C::LikelyDuplicate},
      {"version word, kept", with_fingerprint(track(1, "Song", 200), "AAAA"),
       with_fingerprint(track(2, "Song (Remix)", 200), "AAAA"), (1.5 + 1.0) / 2.5, "fingerprint+audio_characteristics",
       L::High, C::PossiblyDifferentVersion},
      {"live beside studio", with_fingerprint(track(1, "Song (Live at the Arena)", 200), "AAAA"),
       with_fingerprint(track(2, "Song", 200), "AAAA"), 1.0, "fingerprint+audio_characteristics", L::High,
       C::LiveVsStudio},
      {"both carry version words", with_fingerprint(track(1, "Song (Radio Edit)", 200), "AAAA"),
       with_fingerprint(track(2, "Song (Extended Mix)", 200), "AAAA"), 1.0, "fingerprint+audio_characteristics",
       L::High, C::RemixOrVersion},
      {"fingerprint below its threshold is recorded, not counted", with_fingerprint(track(1, "Song", 200), "AAAA"),
       with_fingerprint(track(2, "Song", 200), "AAA/"), 1.0, "metadata+audio_characteristics", L::High,
       C::LikelyDuplicate},
      {"undecodable fingerprint: the others decide", with_fingerprint(track(1, "Song", 200), "A*AA"),
       with_fingerprint(track(2, "Song", 200), "AAAA"), 1.0, "metadata+audio_characteristics", L::High,
       C::LikelyDuplicate},
      // duration 3 s apart: 0.6 alone, below 0.8; metadata alone (1.0) counts
      {"duration 3 s apart", track(1, "Song", 200), track(2, "Song", 203), 1.0, "metadata", L::High,
       C::LikelyDuplicate},
      {"nothing counts", track(1, "Alpha", 200, "X", "Y"), track(2, "Omega", 260, "Q", "R"), std::nullopt, "", L::Low,
       C::Uncertain},
  };
  // One detector serves all rows, since calculate_similarity is called on it as a const object.
  const DuplicateDetector detector(kScan, 1);
  for (const auto& c : cases) {
    const auto pair = detector.calculate_similarity(c.a, c.b);
    // Presence is compared both ways first, so the skip below is reached only by a row that
    // expects no pair.
    ASSERT_EQ(pair.has_value(), c.score.has_value()) << c.name;
    if (!pair) continue;
    EXPECT_NEAR(pair->similarity_score, *c.score, 1e-12) << c.name;
    EXPECT_EQ(pair->detection_method, c.method) << c.name;
    EXPECT_EQ(pair->confidence, c.confidence) << c.name;
    EXPECT_EQ(pair->classification, c.classification) << c.name;
    EXPECT_EQ(pair->track_id_1, *c.a.id) << c.name;
    EXPECT_EQ(pair->track_id_2, *c.b.id) << c.name;
    // Both values are recorded on every kept pair, even where the criterion fell below its
    // threshold and is missing from the method.
    EXPECT_TRUE(pair->metadata_similarity) << c.name;
    EXPECT_TRUE(pair->audio_similarity) << c.name;
    EXPECT_FALSE(pair->file_hash_match) << c.name;
  }

  // The indexes follow the order of the table above: 4 is the fingerprint below its threshold, 5
  // the undecodable one, 6 the durations 3 s apart. A row inserted before them shifts all three.
  const auto recorded = detector.calculate_similarity(cases[4].a, cases[4].b);
  EXPECT_NEAR(recorded->fingerprint_similarity.value(), 18.0 / 24.0, 1e-12);
  // An undecodable fingerprint leaves the field empty, whereas one that is merely too unlike
  // leaves its score, 0.75 in the case before.
  EXPECT_FALSE(detector.calculate_similarity(cases[5].a, cases[5].b)->fingerprint_similarity);
  const auto three_apart = detector.calculate_similarity(cases[6].a, cases[6].b);
  EXPECT_NEAR(three_apart->audio_similarity.value(), 0.6, 1e-12);
}

TEST(CalculateSimilarity, ConfidenceAndTheScoreFloorFollowTheWeightedMean) {
  // metadata alone, the threshold lowered so that the combined value counts
  struct Case {
    const char* title_b;
    std::optional<ConfidenceLevel> confidence;
  };
  DuplicateConfig config = kScan;
  config.metadata_threshold = 0.0;
  // Equal durations would otherwise count as well and lift the mean; a threshold of 2.0 is out of
  // reach for a score that ends at 1. With no fingerprints either, the pair's score is the
  // metadata value itself.
  config.audio_characteristics_threshold = 2.0;
  const DuplicateDetector detector(config, 1);
  // title "abcdefghij" against one with k characters changed: combined =
  // 0.4 (1 - k/10) + 0.6
  struct Row {
    int changed;
    std::optional<ConfidenceLevel> confidence;
  };
  // The rows sit on both sides of each border. Two changes give 0.92 and High, three give 0.88 and
  // Medium; four give 0.84 and Medium, six give 0.76 and Low; seven give 0.72 and Low, eight give
  // 0.68 and no pair.
  for (const Row& r : {Row{0, ConfidenceLevel::High}, Row{2, ConfidenceLevel::High}, Row{3, ConfidenceLevel::Medium},
                       Row{4, ConfidenceLevel::Medium}, Row{6, ConfidenceLevel::Low}, Row{7, ConfidenceLevel::Low},
                       Row{8, std::nullopt}}) {
    std::string title = "abcdefghij";
    // X occurs nowhere in the title, in either case, so each replaced character costs exactly one
    // edit.
    for (int i = 0; i < r.changed; ++i) title[static_cast<std::size_t>(i)] = 'X';
    const auto pair = detector.calculate_similarity(track(1, "abcdefghij", 100), track(2, title, 100));
    ASSERT_EQ(pair.has_value(), r.confidence.has_value()) << r.changed;
    if (pair) {
      EXPECT_NEAR(pair->similarity_score, 0.4 * (1.0 - r.changed / 10.0) + 0.6, 1e-12) << r.changed;
      EXPECT_EQ(pair->confidence, *r.confidence) << r.changed;
    }
  }
}

// Files a and b hold the same samples under unlike tags and durations 60 s apart, so nothing but
// the hash can pair them. File c has the tags of b but noise from another seed, so there only the
// tags can.
TEST(CalculateSimilarity, EqualDecodedAudioIsAnExactCopyWhateverTheTags) {
  test::TempDir dir;
  const auto samples = test::stereo(test::noise(44100 * 2, 0.3f, 3));
  test::write_wav(dir / "a.wav", samples, 2, 44100);
  test::write_wav(dir / "b.wav", samples, 2, 44100);
  test::write_wav(dir / "c.wav", test::stereo(test::noise(44100 * 2, 0.3f, 4)), 2, 44100);
  auto a = track(1, "Alpha", 100, "X", "Y");
  auto b = track(2, "Omega", 160, "Q", "R");
  auto c = track(3, "Omega", 160, "Q", "R");
  a.path = (dir / "a.wav").string();
  b.path = (dir / "b.wav").string();
  c.path = (dir / "c.wav").string();
  DuplicateConfig config = kScan;
  // With hashing on, the paths are really opened, which is why they are pointed at the written
  // files.
  config.use_file_hashing = true;
  const DuplicateDetector detector(config, 1);

  const auto copy = detector.calculate_similarity(a, b);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->similarity_score, 1.0);
  EXPECT_EQ(copy->detection_method, "file_hash");
  EXPECT_EQ(copy->file_hash_match, true);
  EXPECT_EQ(copy->confidence, ConfidenceLevel::High);
  EXPECT_EQ(copy->classification, DuplicateClassification::ExactCopy);
  // The other comparisons are still recorded although the hash alone decides the score.
  EXPECT_TRUE(copy->metadata_similarity);

  // different audio: the hash is compared, the tags decide
  const auto other = detector.calculate_similarity(b, c);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->file_hash_match, false);
  EXPECT_EQ(other->detection_method, "metadata+audio_characteristics");
  // a file that cannot be decoded: no hash, nothing counted
  auto missing = a;
  // The copy keeps the tags of a, which are unlike those of c, so without a hash no criterion is
  // left to count.
  missing.path = (dir / "missing.wav").string();
  const auto none = detector.calculate_similarity(missing, c);
  EXPECT_FALSE(none);
}

// A bucket is the duration divided by the 5 s tolerance, rounded down. 180 s falls in bucket 36
// and 186 s in 37, which is adjacent, so the pair is compared though 6 s apart; 191 s falls in 38
// and is never looked at, despite equal tags.
TEST(DetectDuplicates, ComparesOnlyEqualOrAdjacentDurationBuckets) {
  struct Case {
    double second_duration;
    std::size_t candidates;
  };
  for (const Case& c : {Case{186.0, 1}, Case{191.0, 0}}) {
    // GoogleTest allows one capture at a time, so each pass must collect its output before the
    // next one starts.
    testing::internal::CaptureStdout();
    // The audio threshold of 2.0 keeps durations out of the score, so a compared pair is grouped
    // by its equal tags alone and the group count equals the candidate count.
    const DuplicateDetector detector({0.92, 0.85, 2.0, 5.0, false}, 1);
    const auto groups = detector.detect_duplicates({track(1, "Song", 180.0), track(2, "Song", c.second_duration)});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Stage 1: Filtered to " + std::to_string(c.candidates) + " candidate pairs from 2 tracks\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(groups.size(), c.candidates) << c.second_duration;
  }
}

TEST(DetectDuplicates, JoinsPairsSharingTracksAndReportsFourSteps) {
  // 1-2 and 2-3 are kept (1-3 is 6 s apart and unlike), 4-5 apart from them
  const std::vector<models::Track> tracks = {
      with_fingerprint(track(1, "Song", 200), "AAAA"),
      with_fingerprint(track(2, "Song (Remix)", 203), "AAAA"),
      track(3, "Song (Remix)", 206, "Artist", "Album"),
      track(5, "Other", 400, "B", "C"),
      track(4, "Other", 400, "B", "C"),
      track(6, "Lonely", 409, "D", "E"),
  };
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> reports;
  testing::internal::CaptureStdout();
  // Two threads score the pairs here, yet the steps must arrive in order and exactly once, as the
  // comparison of the whole list demands.
  const auto groups = DuplicateDetector(kScan, 2).detect_duplicates(
      tracks, [&](std::size_t step, std::size_t total, const std::string& m) { reports.emplace_back(step, total, m); });
  const std::string out = testing::internal::GetCapturedStdout();

  // candidates (buckets 40, 40, 41; 80, 80, 81): 1-2, 1-3, 2-3; 5-4, 5-6, 4-6
  const std::vector<std::tuple<std::size_t, std::size_t, std::string>> expected = {
      {0, 3, "Building candidate pairs..."},
      {1, 3, "Analyzing 6 candidate pairs..."},
      {2, 3, "Clustering duplicates..."},
      {3, 3, "Complete"}};
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(out,
            "Stage 1: Filtered to 6 candidate pairs from 6 tracks\n"
            "Stage 2: Found 3 potential duplicates\n"
            "Stage 3: Created 2 duplicate groups\n");
  // Three kept pairs make two groups: 1-2 and 2-3 share track 2 and merge, 5-4 stands alone, and
  // track 6 matches nothing and appears in no group.
  ASSERT_EQ(groups.size(), 2u);
  // equal highest similarities: the order of the two is not defined
  const bool first_is_pair = groups[0].track_ids.size() == 2;
  const DuplicateGroup& two = groups[first_is_pair ? 0 : 1];
  const DuplicateGroup& three = groups[first_is_pair ? 1 : 0];
  // The ids come out in ascending order although track 5 stands before track 4 in the input; the
  // representative below still follows the input order.
  EXPECT_EQ(two.track_ids, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(two.highest_similarity, 1.0);
  EXPECT_EQ(two.classification, DuplicateClassification::LikelyDuplicate);
  EXPECT_EQ(two.representative_track_id, 5);  // the first id's root on equal ranks
  // Tracks 1 and 3 were not kept as a pair. They share a group only through track 2, so members of
  // a group need not resemble each other directly.
  EXPECT_EQ(three.track_ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(three.representative_track_id, 1);
  // 1-2 (fingerprint alone: 1.0, PossiblyDifferentVersion) comes before 2-3
  // (metadata alone: 1.0, RemixOrVersion): on equal scores the earlier pair
  EXPECT_EQ(three.highest_similarity, 1.0);
  EXPECT_EQ(three.confidence, ConfidenceLevel::High);
  EXPECT_EQ(three.classification, DuplicateClassification::PossiblyDifferentVersion);
  EXPECT_EQ(three.status, "pending");
  EXPECT_FALSE(three.id);
}

// No step is reported and no stage line is printed, so a caller that waits for the "Complete"
// report gets none for an empty list.
TEST(DetectDuplicates, AnEmptyListGivesNothingAtOnce) {
  int reports = 0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(DuplicateDetector(kScan).detect_duplicates({}, [&](auto, auto, const auto&) { ++reports; }).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reports, 0);
}

// The lookup also writes to the map it is given. From 4 it walks over 3 and 2 to the root 1, then
// points each of them straight at 1, so later lookups take one step.
TEST(Find, HangsEveryIdOnThePathUnderTheRoot) {
  std::unordered_map<std::int64_t, std::int64_t> parent = {{1, 1}, {2, 1}, {3, 2}, {4, 3}};
  EXPECT_EQ(DuplicateDetector::find(parent, 4), 1);
  EXPECT_EQ(parent, (std::unordered_map<std::int64_t, std::int64_t>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

// The config may be an object or an array in field order. An unknown key is ignored and the
// integer 5 reads as 5.0, but a missing or repeated field is an error, and 0 does not pass for
// false.
TEST(DuplicateConfig, ReadsTheFiveFieldsStrictly) {
  const DuplicateConfig expected{0.92, 0.85, 0.8, 5.0, false};
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads as expected
  };
  for (const Case& c : {
           Case{R"({"fingerprint_threshold":0.92,"metadata_threshold":0.85,"audio_characteristics_threshold":0.8,
                   "duration_tolerance":5,"use_file_hashing":false,"other":[1]})",
                nullptr},
           Case{R"([0.92,0.85,0.8,5.0,false])", nullptr},
           Case{R"({"fingerprint_threshold":0.92,"metadata_threshold":0.85,"audio_characteristics_threshold":0.8,
                   "use_file_hashing":false})",
                "missing field `duration_tolerance`"},
           Case{R"({"fingerprint_threshold":0.92,"fingerprint_threshold":0.9,"metadata_threshold":0.85,
                   "audio_characteristics_threshold":0.8,"duration_tolerance":5,"use_file_hashing":false})",
                "duplicate field `fingerprint_threshold`"},
           Case{R"([0.92,0.85,0.8,5.0,0])", "invalid type"},
       }) {
    const auto config = read_duplicate_config(c.json);
    if (!c.error) {
      ASSERT_TRUE(config) << c.json << ": " << config.error().message();
      EXPECT_EQ(*config, expected);
    } else {
      ASSERT_FALSE(config) << c.json;
      // The expected text is searched for within the message, so the reader may add more around
      // it.
      EXPECT_NE(config.error().message().find(c.error), std::string::npos) << config.error().message();
    }
  }
}

// The fingerprints come from real files here. The strict reader refuses them, yet the detector
// scores them 1.0, so it must be able to read that form by another way.
TEST(DetectDuplicates, TwoCopiesOfOneFileMatchByTheirRealFingerprints) {
  test::TempDir dir;
  const auto samples = test::stereo(test::noise(44100 * 12, 0.4f, 11));
  test::write_wav(dir / "one.wav", samples, 2, 44100);
  test::write_wav(dir / "two.wav", samples, 2, 44100);
  auto fp1 = fingerprint::generate_fingerprint(dir / "one.wav");
  auto fp2 = fingerprint::generate_fingerprint(dir / "two.wav");
  ASSERT_TRUE(fp1) << fp1.error().message();
  ASSERT_TRUE(fp2) << fp2.error().message();
  // fpcalc's own text, which the strict standard reader refuses
  ASSERT_FALSE(similarity::calculate_fingerprint_similarity(fp1->fingerprint, fp2->fingerprint));

  // unlike tags and durations 4 s apart: only the fingerprint can count
  auto a = with_fingerprint(track(1, "Alpha", fp1->duration, "X", "Y"), fp1->fingerprint);
  // The 4 s do two jobs: 12 s and 16 s fall in the adjacent buckets 2 and 3, so the pair is still
  // compared, while the audio score stays below its threshold.
  auto b = with_fingerprint(track(2, "Zebra Crossing", fp2->duration + 4.0, "Q", "R"), fp2->fingerprint);
  testing::internal::CaptureStdout();
  const auto groups = DuplicateDetector(kScan).detect_duplicates({a, b});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].track_ids, (std::vector<std::int64_t>{1, 2}));
  // The pair is scored once more on its own because it names the criterion that counted.
  const auto pair = DuplicateDetector(kScan).calculate_similarity(a, b);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->detection_method, "fingerprint");
  EXPECT_EQ(pair->fingerprint_similarity, 1.0);
}

// Scoring on eight threads must not let the finishing order of the work show in the result. The
// input is generated from a fixed seed, so both runs and every repeat see the same tracks.
TEST(DetectDuplicates, APoolGivesTheGroupsAndOrderOfOneThread) {
  const auto tracks = test::generated_library(5000, 42);
  testing::internal::CaptureStdout();
  const auto one = DuplicateDetector(test::kGeneratedScan, 1).detect_duplicates(tracks);
  const auto pool = DuplicateDetector(test::kGeneratedScan, 8).detect_duplicates(tracks);
  const std::string out = testing::internal::GetCapturedStdout();
  // Without a lower bound, two empty results would also be equal and the comparison below would
  // prove nothing.
  EXPECT_GT(one.size(), 900u);
  for (const auto& g : one) EXPECT_EQ(g.track_ids.size(), 2u);
  // Comparing the vectors covers the order of the groups as well as their contents.
  EXPECT_EQ(pool, one);
}

}  // namespace
}  // namespace torvex::duplicates

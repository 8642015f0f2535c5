#include "beatgrid/beatgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/temp_dir.h"

namespace torvex::beatgrid {
namespace {

using test::TempDir;

// Mono samples at 51200 Hz (a 512-sample onset frame is 10 ms) with unit
// impulses at the given times in seconds.
std::vector<float> impulses(double seconds, std::initializer_list<double> at) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 51200.0), 0.0f);
  for (double t : at) s[static_cast<std::size_t>(std::llround(t * 51200.0))] = 1.0f;
  return s;
}

TEST(Beatgrid, ASingleOnsetGivesEightBeatsAndOnePhrase) {
  // An impulse at 10.03 s sits first in the window of frame 1000 (10.00 s).
  auto grid = beatgrid_from_samples(impulses(20.0, {10.03}), 51200.0, 120.0);
  ASSERT_TRUE(grid) << grid.error().to_string();
  ASSERT_EQ(grid->beats.size(), 8u);
  const double expected[] = {10.0, 10.5, 11.0, 11.5, 12.0, 12.5, 13.0, 13.5};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(grid->beats[i].position, expected[i]);
    EXPECT_EQ(grid->beats[i].beat_number, i + 1);
    EXPECT_EQ(grid->beats[i].is_downbeat, i == 0 || i == 4);
    EXPECT_DOUBLE_EQ(grid->beats[i].confidence, i == 0 ? 0.9 : 0.6);
  }
  ASSERT_EQ(grid->phrases.size(), 1u);
  const Phrase& p = grid->phrases[0];
  EXPECT_EQ(p.phrase_type, "8-bar");
  EXPECT_EQ(p.length_beats, 8u);
  EXPECT_DOUBLE_EQ(p.start, 10.0);
  EXPECT_DOUBLE_EQ(p.end, 13.5);
  EXPECT_EQ(p.start_beat, 1u);
  EXPECT_EQ(p.end_beat, 8u);
  EXPECT_DOUBLE_EQ(grid->confidence, (0.9 + 7 * 0.6) / 8);
  EXPECT_EQ(grid->time_signature, "4/4");
}

TEST(Beatgrid, TheBeatLoopEndsForEveryTempo) {
  const auto samples = impulses(20.0, {1.03, 5.03, 9.03});
  struct Case {
    double bpm;
    std::size_t beats;
  };
  for (const Case c :
       {Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{0.0, 1}, Case{-120.0, 0}, Case{-1e-300, 0},
        Case{std::numeric_limits<double>::infinity(), 0}, Case{-std::numeric_limits<double>::infinity(), 0}}) {
    auto grid = beatgrid_from_samples(samples, 51200.0, c.bpm);
    ASSERT_TRUE(grid) << grid.error().to_string();
    EXPECT_EQ(grid->beats.size(), c.beats) << c.bpm;
    if (c.beats == 1) {
      EXPECT_DOUBLE_EQ(grid->beats[0].position, 1.0);
    }
    if (c.beats == 0) {
      EXPECT_TRUE(grid->phrases.empty());
      EXPECT_EQ(grid->confidence, 0.0);
    }
  }
  // Absurdly fast tempos end at the beat cap (or where time stops advancing).
  for (double bpm : {1e12, 1e300, std::numeric_limits<double>::max()}) {
    auto grid = beatgrid_from_samples(samples, 51200.0, bpm);
    ASSERT_TRUE(grid);
    EXPECT_LE(grid->beats.size(), kMaxBeats) << bpm;
    EXPECT_GE(grid->beats.size(), 1u);
  }
}

TEST(Beatgrid, ANaNTempoIsWrittenAsNull) {
  auto grid = beatgrid_from_samples(impulses(5.0, {1.03}), 51200.0, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(grid);
  EXPECT_EQ(to_json_text(*grid), R"({"beats":[],"phrases":[],"bpm":null,"confidence":0.0,"time_signature":"4/4"})");
}

TEST(Beatgrid, SnapsToOnsetsCloserThanThirtyPercentOfABeat) {
  // Tempo 120: 0.3 x 0.5 s = 0.15 s. The second onset lies 0.14 s after
  // grid point 2 (1.5 s), the third 0.16 s after grid point 4 (2.5 s).
  auto grid = beatgrid_from_samples(impulses(6.0, {1.03, 1.67, 2.69}), 51200.0, 120.0);
  ASSERT_TRUE(grid);
  ASSERT_GE(grid->beats.size(), 4u);
  EXPECT_NEAR(grid->beats[1].position, 1.64, 1e-9);
  EXPECT_EQ(grid->beats[1].confidence, 0.9);
  EXPECT_DOUBLE_EQ(grid->beats[3].position, 2.5);
  EXPECT_EQ(grid->beats[3].confidence, 0.6);
}

TEST(Beatgrid, SilenceHasNoOnsets) {
  auto grid = beatgrid_from_samples(std::vector<float>(51200, 0.0f), 51200.0, 120.0);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().to_string(), "No onsets detected");
}

TEST(Beatgrid, PhraseLengthClasses) {
  struct Case {
    std::uint32_t beats;
    const char* type;
    std::uint32_t length;
  };
  for (const Case c : {Case{0, "8-bar", 8}, Case{12, "8-bar", 8}, Case{13, "16-bar", 16}, Case{24, "16-bar", 16},
                       Case{25, "32-bar", 32}, Case{48, "32-bar", 32}, Case{49, "64-bar", 64}}) {
    auto [type, length] = categorize_phrase_length(c.beats);
    EXPECT_EQ(type, c.type) << c.beats;
    EXPECT_EQ(length, c.length) << c.beats;
  }
}

TEST(Beatgrid, AnEnergyDropClosesAPhrase) {
  // 64 beats at 120 BPM from 0.5 s: loud impulses over beats 1..32, quieter
  // ones over 33..64.
  const double rate = 51200.0;
  std::vector<float> s(static_cast<std::size_t>(40.0 * rate), 0.0f);
  for (int b = 0; b < 64; ++b) {
    const auto at = static_cast<std::size_t>(std::llround((0.53 + 0.5 * b) * rate));
    for (int i = 0; i < 2000; ++i) s[at + static_cast<std::size_t>(i)] = b < 32 ? 0.8f : 0.4f;
  }
  auto grid = beatgrid_from_samples(s, rate, 120.0);
  ASSERT_TRUE(grid) << grid.error().to_string();
  ASSERT_GE(grid->beats.size(), 64u);
  ASSERT_GE(grid->phrases.size(), 2u);
  EXPECT_EQ(grid->phrases[0].phrase_type, "32-bar");
  EXPECT_EQ(grid->phrases[0].start_beat, 1u);
  EXPECT_EQ(grid->phrases[0].end_beat, 33u);
  EXPECT_EQ(grid->phrases[1].start_beat, 33u);
  EXPECT_DOUBLE_EQ(grid->phrases[0].energy, 1.0);
}

TEST(Beatgrid, TheFirstBeatOfAClickTrackIsWithinOneAnalysisFrameOfTheFirstClick) {
  TempDir dir;
  for (double bpm : {90.0, 128.0, 174.0}) {
    const double first_click = 0.731;
    const auto wav = dir / "c.wav";
    test::write_wav(wav, test::click_track(bpm, 44100, 15.0, first_click), 1, 44100);
    ASSERT_TRUE(test::encode_flac(wav, dir / "c.flac"));
    for (const char* name : {"c.wav", "c.flac"}) {
      auto grid = generate_beatgrid((dir / name).string(), std::nullopt);
      ASSERT_TRUE(grid) << grid.error().to_string();
      ASSERT_FALSE(grid->beats.empty());
      const double first = grid->beats.front().position;
      EXPECT_LE(first, first_click) << name << " " << bpm;
      EXPECT_GT(first, first_click - 2048.0 / 44100.0) << name << " " << bpm;
      EXPECT_EQ(grid->beats.front().confidence, 0.9);
      EXPECT_GT(grid->bpm, 70.0);
    }
  }
}

TEST(Beatgrid, EveryBeatOfALong128BpmClickTrackLiesOnItsClick) {
  // Three minutes, the whole length the grid reads. The grid walks from the
  // first click in steps of the detected beat interval: at the 127.66 BPM of
  // a whole-frame lag it fell off the clicks within the first minute and
  // later snapped beats onto the click after their own.
  TempDir dir;
  constexpr double kRate = 44100.0;
  constexpr double kFirst = 0.61;
  const auto path = dir / "long.wav";
  test::write_wav(path, test::click_track(128.0, kRate, 180.0, kFirst), 1, 44100);
  auto grid = generate_beatgrid(path.string(), std::nullopt);
  ASSERT_TRUE(grid) << grid.error().to_string();
  EXPECT_NEAR(grid->bpm, 128.0, 0.05);
  std::size_t clicks = 0;
  while (test::click_frame(128.0, kRate, kFirst, clicks) < static_cast<std::size_t>(180.0 * kRate)) ++clicks;
  ASSERT_GE(grid->beats.size(), clicks);
  // Beat j sits on the onset of click j: the first onset frame whose window
  // reaches it, at most one window (2048 samples) before it.
  for (std::size_t j = 0; j < clicks; ++j) {
    const Beat& beat = grid->beats[j];
    const double click = static_cast<double>(test::click_frame(128.0, kRate, kFirst, j)) / kRate;
    ASSERT_EQ(beat.beat_number, j + 1);
    ASSERT_EQ(beat.confidence, 0.9) << "beat " << j + 1 << " at " << beat.position << " s, click at " << click;
    ASSERT_LE(beat.position, click) << "beat " << j + 1;
    ASSERT_GT(beat.position, click - 2048.0 / kRate) << "beat " << j + 1;
  }
}

TEST(Beatgrid, DecodingErrorsComeFirst) {
  TempDir dir;
  auto r = generate_beatgrid((dir / "missing.flac").string(), 120.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to open audio file");
}

}  // namespace
}  // namespace torvex::beatgrid

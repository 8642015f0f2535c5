/*
 * Feeds synthetic tones through key detection and checks the key name, the wheel code, the numeric
 * code and the confidence. Most tests pass samples directly; the last one goes through WAV files
 * to cover decoding and its errors. The chroma and correlation steps are also tested alone, with
 * inputs simple enough to work out the answer by hand. Limits on input length and on the part of a
 * track that is analysed are fixed as well.
 */
#include "key_detection/key_detection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/json.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::key_detection {
namespace {

constexpr double kRate = 44100.0;

// A sustained chord of sines (one per frequency), mono.
std::vector<float> chord(std::initializer_list<double> hz, double seconds, double rate = kRate) {
  // The cast drops a fractional frame, so the length is rounded down.
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames, 0.0f);
  for (double f : hz) {
    const auto tone = torvex::test::sine(f, frames, 0.2f, rate);
    // Tones of amplitude 0.2 simply add up. Six of them can reach 1.2, which the float buffer
    // holds without clipping.
    for (std::size_t i = 0; i < frames; ++i) out[i] += tone[i];
  }
  return out;
}

TEST(DetectKey, TriadsGiveTheirKeysAndCamelotCodes) {
  struct Case {
    std::vector<float> audio;
    const char* key;
    const char* camelot;
    std::uint8_t code;
  };
  // Numeric codes count semitones from C, with the minor keys 12 higher: A is 9, so A Minor is 21,
  // and C Major is 0. The octave doublings strengthen the triad without adding pitch classes.
  const Case cases[] = {
      {chord({220.0, 261.63, 329.63, 440.0, 523.25, 659.26}, 8.0), "A Minor", "8A", 21},  // A C E
      {chord({261.63, 329.63, 392.0, 523.25, 659.26, 783.99}, 8.0), "C Major", "8B", 0},  // C E G
  };
  for (const auto& c : cases) {
    auto r = detect_key_from_samples(c.audio, kRate);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->camelot, c.camelot);
    EXPECT_EQ(r->key_code, c.code);
    EXPECT_GT(r->confidence, 50.0);
    EXPECT_LE(r->confidence, 100.0);
  }
}

TEST(DetectKey, SilenceIsCMajorAtFiftyAndA440IsAMajorAtAboutSeventyFive) {
  // 20000 samples are enough to pass the length check, so this reaches the analysis. An empty
  // chroma favours no key, and the result settles on the first one, C Major, at the middle
  // confidence.
  auto silent = detect_key_from_samples(std::vector<float>(20000, 0.0f), kRate);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->key, "C Major");
  EXPECT_EQ(silent->key_code, 0);
  EXPECT_DOUBLE_EQ(silent->confidence, 50.0);

  auto a = detect_key_from_samples(torvex::test::sine(440.0, 5 * 44100, 0.5f, kRate), kRate);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key, "A Major");
  EXPECT_EQ(a->key_code, 9);
  EXPECT_NEAR(a->confidence, 75.0, 3.0);
}

TEST(DetectKey, NeedsOneFrameAndOneHop) {
  // 12288 samples is the boundary at this rate: one fewer is refused, and exactly that many is
  // accepted even when silent.
  auto short_one = detect_key_from_samples(std::vector<float>(12287, 0.1f), kRate);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().to_string(), "Audio too short for analysis");
  EXPECT_TRUE(detect_key_from_samples(std::vector<float>(12288, 0.0f), kRate));
}

TEST(DetectKey, OnlyTheFirstThirtySecondsCount) {
  // The two chords share C and E, so A against G decides between them. The 20 seconds of C major
  // start exactly where the analysed part ends and must not pull the result towards C.
  auto a_minor = chord({220.0, 261.63, 329.63}, 30.0);
  const auto c_major = chord({261.63, 329.63, 392.0}, 20.0);
  a_minor.insert(a_minor.end(), c_major.begin(), c_major.end());
  EXPECT_EQ(detect_key_from_samples(a_minor, kRate)->key, "A Minor");
}

TEST(Chroma, BinsOutsideThePianoRangeNeverContribute) {
  // 8 Hz lies below the lowest piano note (27.5 Hz) and 8000 Hz above the highest (about 4186 Hz).
  // The 440 Hz tone, of equal length and level, gives the sum they are measured against.
  const auto low = compute_chroma(torvex::test::sine(8.0, 44100, 0.5f, kRate), kRate);
  const auto high = compute_chroma(torvex::test::sine(8000.0, 44100, 0.5f, kRate), kRate);
  const auto a = compute_chroma(torvex::test::sine(440.0, 44100, 0.5f, kRate), kRate);
  float low_sum = 0, high_sum = 0, a_sum = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    low_sum += low[i];
    high_sum += high[i];
    a_sum += a[i];
  }
  // Only the window's leakage reaches into the range.
  EXPECT_LT(low_sum, a_sum * 0.02f);
  EXPECT_LT(high_sum, a_sum * 0.02f);
  // Index 9 is pitch class A and index 0 is C, so a pure A must stand far above an unrelated
  // class.
  EXPECT_GT(a[9], 10.0f * a[0]);
}

TEST(Correlation, IsTheCosineOfTheRotatedProfile) {
  Chroma c{};
  // With one non-zero bin of 1, the chroma has length 1. Rotating the profile to tonic 9 lines its
  // first value, 6.35, up with that bin, so the cosine is 6.35 divided by the profile's length.
  c[9] = 1.0f;
  double norm = 0;
  for (double p : kMajorProfile) norm += p * p;
  EXPECT_NEAR(calculate_correlation(c, kMajorProfile, 9), 6.35 / std::sqrt(norm), 1e-12);
  // An all-zero chroma has no length to divide by, and the answer must be exactly 0 rather than
  // NaN.
  EXPECT_EQ(calculate_correlation(Chroma{}, kMajorProfile, 0), 0.0);
}

TEST(KeyResultJson, WritesItsKeysInOrder) {
  KeyResult r{"C# Minor", "12A", 81.5, 13};
  EXPECT_EQ(foundation::to_json_text(r), R"({"key":"C# Minor","camelot":"12A","confidence":81.5,"key_code":13})");
}

TEST(DetectKey, ReadsFilesAndNamesDecodeFailures) {
  torvex::test::TempDir dir;
  torvex::test::write_tone_wav(dir / "a440.wav", 4.0, 44100, 1);
  auto r = detect_key(dir / "a440.wav");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->key, "A Major");
  auto missing = detect_key(dir / "missing.wav");
  ASSERT_FALSE(missing);
  // message() is the step that failed, without the cause that to_string() would append.
  EXPECT_EQ(missing.error().message(), "Failed to open audio file");
  // 0.1 s at 44100 Hz is 4410 samples, below the 12288 needed, so the file decodes but the
  // analysis refuses it.
  torvex::test::write_tone_wav(dir / "short.wav", 0.1, 44100, 1);
  EXPECT_EQ(detect_key(dir / "short.wav").error().to_string(), "Audio too short for analysis");
}

}  // namespace
}  // namespace torvex::key_detection

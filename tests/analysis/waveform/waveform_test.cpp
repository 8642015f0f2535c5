#include "waveform/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::waveform {
namespace {

float largest(const std::vector<float>& v) { return *std::max_element(v.begin(), v.end()); }

TEST(WaveformPeaks, ChunksTheSamplesIntoAtMostAThousandMinMaxPairs) {
  struct Case {
    std::size_t n;
    std::size_t values;
  };
  for (const Case& c : {Case{1, 2}, Case{999, 1998}, Case{1000, 2000}, Case{1001, 1002}, Case{2000, 2000},
                        Case{2001, 1334}, Case{441000, 2000}}) {
    const auto r = waveform_from_samples(test::noise(c.n, 0.8f, 3), 44100.0);
    EXPECT_EQ(r.peaks.size(), c.values) << "n = " << c.n;
    EXPECT_EQ(r.sample_count, c.n);
  }
}

TEST(WaveformPeaks, ScalesByTheLargestAbsoluteSampleWithSilenceAtOneHalf) {
  std::vector<float> s(1001, 0.0f);
  s[0] = -0.5f;
  s[1] = 0.25f;
  s[1000] = 0.125f;  // the 501st chunk holds this sample alone
  const auto r = waveform_from_samples(s, 48000.0);
  ASSERT_EQ(r.peaks.size(), 1002u);
  EXPECT_FLOAT_EQ(r.peaks[0], 0.0f);
  EXPECT_FLOAT_EQ(r.peaks[1], 0.75f);
  EXPECT_FLOAT_EQ(r.peaks[2], 0.5f);
  EXPECT_FLOAT_EQ(r.peaks[998], 0.5f);
  EXPECT_FLOAT_EQ(r.peaks[999], 0.5f);
  EXPECT_FLOAT_EQ(r.peaks[1002 - 2], 0.625f);
  EXPECT_FLOAT_EQ(r.peaks[1002 - 1], 0.625f);

  const auto silent = waveform_from_samples(std::vector<float>(50000, 0.0f), 44100.0);
  EXPECT_TRUE(std::all_of(silent.peaks.begin(), silent.peaks.end(), [](float v) { return v == 0.5f; }));
  for (const auto* band : {&silent.frequency_bands->low, &silent.frequency_bands->mid, &silent.frequency_bands->high}) {
    EXPECT_TRUE(std::all_of(band->begin(), band->end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(WaveformBands, FrameCountFollowsTheHopAndIsReducedToAtMostAThousand) {
  struct Case {
    std::size_t n;
    std::size_t values;
  };
  // floor((n - 2048) / 1024) frames from n = 3072 on; 10 minutes at 44100 Hz
  // are 25837 frames, reduced in chunks of 26 to 994 values.
  for (const Case& c : {Case{3071, 1}, Case{3072, 1}, Case{4095, 1}, Case{4096, 2}, Case{5120, 3},
                        Case{1000 * 1024 + 2048, 1000}, Case{1001 * 1024 + 2048, 501}, Case{600 * 44100, 994}}) {
    const auto r = waveform_from_samples(test::noise(c.n, 0.5f, 9), 44100.0);
    ASSERT_TRUE(r.frequency_bands);
    for (const auto* band : {&r.frequency_bands->low, &r.frequency_bands->mid, &r.frequency_bands->high}) {
      EXPECT_EQ(band->size(), c.values) << "n = " << c.n;
    }
  }
  const auto short_one = waveform_from_samples(test::noise(3071, 0.5f, 9), 44100.0);
  EXPECT_EQ(short_one.frequency_bands->low, std::vector<float>{0.0f});
  const auto one_frame = waveform_from_samples(test::noise(3072, 0.5f, 9), 44100.0);
  EXPECT_EQ(one_frame.frequency_bands->low, std::vector<float>{1.0f});
  EXPECT_EQ(one_frame.frequency_bands->mid, std::vector<float>{1.0f});
  EXPECT_EQ(one_frame.frequency_bands->high, std::vector<float>{1.0f});
}

TEST(WaveformBands, EachBandIsScaledByItsOwnLoudestFrame) {
  // A steady 1 kHz tone: the middle band stays near 1.0; the quiet low and
  // high leakage is scaled up to 1.0 at its own largest value.
  const auto r = waveform_from_samples(test::sine(1000.0, 10 * 48000, 0.5f), 48000.0);
  const auto& bands = *r.frequency_bands;
  for (const float v : bands.mid) EXPECT_GT(v, 0.99f);
  EXPECT_FLOAT_EQ(largest(bands.low), 1.0f);
  EXPECT_FLOAT_EQ(largest(bands.high), 1.0f);

  // A bass tone that fades in: the low band follows the level, the others
  // are near silent but scaled on their own.
  auto bass = test::sine(80.0, 4 * 48000, 0.8f);
  for (std::size_t i = 0; i < bass.size(); ++i) bass[i] *= static_cast<float>(i) / static_cast<float>(bass.size());
  const auto fade = waveform_from_samples(bass, 48000.0);
  const auto& low = fade.frequency_bands->low;
  EXPECT_LT(low.front(), 0.05f);
  EXPECT_GT(low.back(), 0.95f);
}

TEST(WaveformBands, LowRatesGiveEmptyBandsAsZeroNeverAFailure) {
  // Under 8000 Hz the high band starts past the last of the 1024 bins; under
  // 500 Hz the low band takes every bin and the middle band none.
  for (const double rate : {7999.0, 4000.0, 400.0, 1.0}) {
    const auto r = waveform_from_samples(test::noise(20000, 0.5f, 4), rate);
    const auto& bands = *r.frequency_bands;
    EXPECT_EQ(bands.low.size(), 17u) << rate;
    EXPECT_FLOAT_EQ(largest(bands.low), 1.0f) << rate;
    EXPECT_EQ(largest(bands.mid), rate < 500.0 ? 0.0f : 1.0f) << rate;
    EXPECT_EQ(largest(bands.high), 0.0f) << rate;
  }
}

// ffmpeg as the reference decoder: the peaks of a FLAC file are those of the
// samples ffmpeg decodes from it.
TEST(WaveformFile, PeaksOfADecodedFileMatchThoseOfFfmpegsSamples) {
  test::TempDir dir;
  test::write_wav(dir / "tone.wav", test::sine(330.0, 3 * 44100, 0.6f, 44100.0), 1, 44100);
  ASSERT_TRUE(test::encode_flac(dir / "tone.wav", dir / "tone.flac"));
  ASSERT_TRUE(
      test::run_tool("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", (dir / "tone.flac").string(),
                                         "-ac", "1", "-f", "f32le", (dir / "tone.raw").string()}));
  const std::string raw = test::read_file(dir / "tone.raw");
  std::vector<float> reference(raw.size() / 4);
  std::memcpy(reference.data(), raw.data(), reference.size() * 4);

  const auto r = extract_waveform_peaks(dir / "tone.flac");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, waveform_from_samples(reference, 44100.0));
  EXPECT_EQ(r->sample_count, 3u * 44100u);
}

TEST(WaveformFile, ErrorsNameTheFileAndTheFailedStep) {
  test::TempDir dir;
  const auto missing = generate_waveform(dir / "missing.flac");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to generate waveform for: " + (dir / "missing.flac").string());
  ASSERT_TRUE(missing.error().cause());
  EXPECT_EQ(missing.error().cause()->message(), "Failed to open audio file");

  test::write_file(dir / "noise.mp3", std::string(4096, 'x'));
  const auto garbage = extract_waveform_peaks(dir / "noise.mp3");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "Failed to probe audio file");

  test::write_wav(dir / "empty.wav", {}, 1, 44100);
  const auto empty = extract_waveform_peaks(dir / "empty.wav");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "No audio samples extracted");
}

}  // namespace
}  // namespace torvex::waveform

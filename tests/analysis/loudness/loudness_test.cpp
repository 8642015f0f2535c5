/*
 * Measures integrated loudness and true peak and compares them with ffmpeg's ebur128 filter on the
 * same files. The helpers make pink noise, run ffmpeg and read the figures from its log, and one
 * shared check applies the tolerances. Other tests need no reference program: they compare the
 * file path with the in-memory path, and fix the error texts for silence, bad specs, empty buffers
 * and unreadable files. The comparison tests need ffmpeg and sox at their fixed paths under
 * /usr/bin.
 */
#include "loudness/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::loudness {
namespace {

// ffmpeg's ebur128 filter as the reference reader: its summary's
// integrated loudness and true peak.
struct Reference {
  double lufs = 0.0;
  double peak_dbtp = 0.0;
};

// Failures to run the program are recorded with ADD_FAILURE, because the ASSERT macros return
// without a value and cannot be used in a function that returns one. An empty result tells the
// caller to stop.
std::optional<Reference> ffmpeg_ebur128(const std::filesystem::path& file) {
  process_runner::Command c;
  c.program = "/usr/bin/ffmpeg";
  // The null output discards the audio; the filter's report goes to the log on standard error,
  // which is why that stream is captured.
  c.arguments = {"-hide_banner", "-nostats", "-i", file.string(), "-af", "ebur128=peak=true", "-f", "null", "-"};
  c.standard_error.capture = true;
  auto r = process_runner::run(c);
  if (!r || !r->success()) {
    ADD_FAILURE() << "ffmpeg failed: " << (r ? r->standard_error : r.error().to_string());
    return std::nullopt;
  }
  const std::string& text = r->standard_error;
  // The filter also logs running values while it reads, and those lines carry an "I:" figure too.
  // Searching only from the last "Summary:" picks the final one.
  const auto summary = text.rfind("Summary:");
  if (summary == std::string::npos) {
    ADD_FAILURE() << "no summary in: " << text;
    return std::nullopt;
  }
  const std::string tail = text.substr(summary);
  std::smatch m;
  Reference ref;
  // The pattern takes digits only, so a value printed as "-inf" does not match and gives an empty
  // result instead of a number.
  if (!std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) return std::nullopt;
  ref.lufs = std::stod(m[1]);
  // The heading and its value stand on separate lines, which \s+ spans.
  if (!std::regex_search(tail, m, std::regex(R"(True peak:\s+Peak:\s+(-?[0-9.]+) dBFS)"))) return std::nullopt;
  ref.peak_dbtp = std::stod(m[1]);
  return ref;
}

// Pink noise (Paul Kellett's economy filter over seeded white noise).
std::vector<float> pink_noise(std::size_t frames, std::uint32_t seed) {
  const auto white = test::noise(frames, 1.0f, seed);
  std::vector<float> out(frames);
  // The three running sums carry over from sample to sample, each forgetting at its own rate. They
  // are doubles so that rounding does not build up in the slow one, b0.
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double w = white[i];
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    // The output is not bounded by 1.0: for a steady input of 1, b0 alone tends to 0.0990460 /
    // 0.00235, about 42, or 2.1 after scaling. Samples beyond full scale survive a Float32 file.
    out[i] = static_cast<float>(0.05 * (b0 + b1 + b2 + w * 0.1848));
  }
  return out;
}

// An ASSERT in here leaves only this helper; the calling test goes on with its next file.
void expect_matches_reference(const std::filesystem::path& file) {
  const auto ours = measure_file(file);
  ASSERT_TRUE(ours) << ours.error().to_string();
  const auto ref = ffmpeg_ebur128(file);
  ASSERT_TRUE(ref);
  // ffmpeg prints one decimal, so part of the tolerance is its rounding. The peak gets a wider
  // margin because it depends on each side's oversampling filter.
  EXPECT_NEAR(ours->loudness_lufs, ref->lufs, 0.1) << file;
  EXPECT_NEAR(ours->loudness_peak_dbtp, ref->peak_dbtp, 0.2) << file;
}

TEST(Loudness, PinkNoiseAndASineMatchFfmpegsEbur128) {
  test::TempDir dir;
  // Ten seconds, with a different seed for each channel so that left and right are not copies of
  // one another.
  const std::size_t frames = 10 * 48000;
  test::write_wav(dir / "pink.wav", test::stereo(pink_noise(frames, 7), pink_noise(frames, 8)), 2, 48000,
                  test::WavFormat::Float32);
  expect_matches_reference(dir / "pink.wav");

  // 997 shares no factor with 44100, so the sampled phases repeat only after a full second and the
  // sine is not caught at the same few points.
  test::write_wav(dir / "sine.wav", test::sine(997.0, 8 * 44100, 0.5f, 44100.0), 1, 44100);
  expect_matches_reference(dir / "sine.wav");
  ASSERT_TRUE(test::encode_flac(dir / "sine.wav", dir / "sine.flac"));
  expect_matches_reference(dir / "sine.flac");
}

TEST(Loudness, FeedingTheFileBlockByBlockGivesTheFiguresOfTheWholeBuffer) {
  test::TempDir dir;
  const auto left = pink_noise(5 * 44100, 3);
  const auto right = test::sine(220.0, 5 * 44100, 0.3f, 44100.0);
  const auto interleaved = test::stereo(left, right);
  test::write_wav(dir / "mix.wav", interleaved, 2, 44100, test::WavFormat::Float32);
  const auto from_file = measure_file(dir / "mix.wav");
  const auto from_samples = measure_samples(interleaved, 44100, 2);
  ASSERT_TRUE(from_file) << from_file.error().to_string();
  ASSERT_TRUE(from_samples) << from_samples.error().to_string();
  // Equality is exact, not within a tolerance: where the decoder's blocks begin and end must not
  // affect the result. The Float32 file keeps the samples as they were generated.
  EXPECT_EQ(*from_file, *from_samples);
}

TEST(Loudness, SilenceAndProgrammesShorterThanOneGateAreSilent) {
  test::TempDir dir;
  // sox dithers 16-bit output unless told not to (-D): true digital silence.
  ASSERT_TRUE(test::run_tool("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "-D",
                                              (dir / "silence.wav").string(), "trim", "0", "3"}));
  // 300 * 48 frames at 48 kHz is 300 ms, shorter than the 400 ms gating block of BS.1770. A loud
  // tone of that length therefore gives the same error as silence.
  test::write_wav(dir / "short.wav", test::sine(440.0, 300 * 48, 0.5f, 48000.0), 1, 48000);
  for (const char* name : {"silence.wav", "short.wav"}) {
    const auto r = measure_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().to_string(), "programme is silent; integrated loudness undefined") << name;
  }
  const std::vector<float> zeros(48000 * 2, 0.0f);
  const auto r = measure_samples(zeros, 48000, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "programme is silent; integrated loudness undefined");
}

TEST(Loudness, RefusesAnInvalidSpecAndAnEmptyBuffer) {
  const std::vector<float> some(100, 0.1f);
  struct Case {
    std::uint32_t rate, channels;
    bool empty;
    const char* message;
  };
  // The spec is checked before the buffer: the third case is both invalid and empty, and reports
  // the spec. The empty buffer is named only when rate and channel count are usable.
  for (const Case& c :
       {Case{0, 2, false, "invalid audio spec: 2 channels @ 0 Hz"},
        Case{44100, 0, false, "invalid audio spec: 0 channels @ 44100 Hz"},
        Case{0, 0, true, "invalid audio spec: 0 channels @ 0 Hz"}, Case{44100, 2, true, "no samples to measure"}}) {
    const auto r =
        measure_samples(c.empty ? std::span<const float>() : std::span<const float>(some), c.rate, c.channels);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(Loudness, FileErrorsNameTheFailedStep) {
  test::TempDir dir;
  auto missing = measure_file(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open audio file");
  // This file opens, so the failure moves on to recognising the format. The next one has a valid
  // header but no frames and fails after decoding.
  test::write_file(dir / "text.wav", "this is not audio at all");
  auto text = measure_file(dir / "text.wav");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "Unsupported format");
  test::write_wav(dir / "empty.wav", {}, 2, 44100);
  auto empty = measure_file(dir / "empty.wav");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "No audio samples extracted");
}

TEST(Loudness, TheLargestChannelPeakCounts) {
  // One channel silent, the other loud: the largest channel peak counts.
  const auto tone = test::sine(1000.0, 48000, 0.5f);
  const auto r = measure_samples(test::stereo(tone, std::vector<float>(tone.size(), 0.0f)), 48000, 2);
  ASSERT_TRUE(r) << r.error().to_string();
  // 20 * log10(0.5) is about -6.02 dB. Averaging the two channels would halve the amplitude and
  // give about -12.04.
  EXPECT_NEAR(r->loudness_peak_dbtp, 20.0 * std::log10(0.5), 0.2);
}

}  // namespace
}  // namespace torvex::loudness

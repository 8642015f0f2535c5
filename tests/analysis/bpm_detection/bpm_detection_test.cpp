/*
 * Checks tempo and energy detection from the arithmetic up to whole files. Synthetic click and
 * kick tracks of known tempo are written to disk, decoded by extract_audio_samples and read by
 * detect_bpm, which uses autocorrelation and falls back to the gaps between onsets when the audio
 * is too short. Other tests call the parts directly with samples chosen so that the result can be
 * worked out by hand: the octave folding, the onset windows, the onset buckets and the energy
 * scale.
 */
#include "bpm_detection/bpm_detection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/json.h"
#include "support/audio_files.h"
#include "support/click_track.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::bpm_detection {
namespace {

using test::TempDir;

// What a steady track reads: its tempo, or half of it above 140 BPM (the
// autocorrelation folds clear tempos by octaves into 70..140).
double octave_reading(double bpm) { return bpm > 140.0 ? bpm / 2.0 : bpm; }

// Values outside 70..140 are moved by a simple ratio: 64 is doubled, 150 and 200 are halved, and
// 174 is taken times 3/4 to 130.5, as its half would be 87.
TEST(CorrectBpmHarmonic, FoldsTheWorkedValues) {
  struct Case {
    double in, out;
  };
  for (const Case c : {Case{64, 128}, Case{60, 120}, Case{100, 100}, Case{150, 75}, Case{174, 130.5}, Case{200, 100},
                       Case{181.8181818, 90.9090909}}) {
    EXPECT_NEAR(correct_bpm_harmonic(c.in), c.out, 1e-6) << c.in;
  }
}

TEST(CorrectBpmHarmonic, NeverRefoldsATempoWithinTheDjRange) {
  // 127.66, the tempo of a 47-frame lag, used to come back as 85.11 because
  // its 2/3 lies nearer a common tempo.
  EXPECT_DOUBLE_EQ(correct_bpm_harmonic(60.0 / (441.0 * 47.0 / 44100.0)), 60.0 / (441.0 * 47.0 / 44100.0));
  // Two thirds of 127.3 is 84.87, close to 85, yet a tempo already within the range has to stay as
  // it is.
  EXPECT_DOUBLE_EQ(correct_bpm_harmonic(127.3), 127.3);
  for (double x = 70.0; x <= 140.0; x += 0.37) EXPECT_DOUBLE_EQ(correct_bpm_harmonic(x), x);
  EXPECT_DOUBLE_EQ(correct_bpm_harmonic(70.0), 70.0);
  // The loop's last step is 139.93, so the upper end of the range needs a check of its own.
  EXPECT_DOUBLE_EQ(correct_bpm_harmonic(140.0), 140.0);
}

// NaN is unequal even to itself, so it is checked with isnan where the others are compared.
TEST(CorrectBpmHarmonic, ReturnsNonPositiveAndNonFiniteInputUnchanged) {
  EXPECT_EQ(correct_bpm_harmonic(0.0), 0.0);
  EXPECT_EQ(correct_bpm_harmonic(-120.0), -120.0);
  EXPECT_EQ(correct_bpm_harmonic(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(correct_bpm_harmonic(NAN)));
}

TEST(BpmDetection, SteadyClickAndKickTracksReadTheirTempoWithinFiveHundredths) {
  // Between whole frame counts (126 BPM: 47.6 frames a beat, 135: 44.4) and
  // where two beats fall on a whole count (132: 90.9 frames, 174: 69.0) the
  // whole-frame lag used to read a wrong multiple or a tempo up to 0.8 BPM
  // off; 123.45 is a tempo no common value is near.
  TempDir dir;
  const auto path = dir / "beat.wav";
  for (const double bpm : {85.0, 90.0, 96.0, 122.0, 123.45, 124.0, 126.0, 128.0, 132.0, 135.0, 150.0, 174.0}) {
    for (const bool kick : {false, true}) {
      for (const std::uint32_t rate : {44100u, 48000u}) {
        const auto samples =
            kick ? test::kick_and_hat(bpm, rate, 30.0, 0.37) : test::click_track(bpm, rate, 30.0, 0.37);
        test::write_wav(path, samples, 1, rate);
        auto r = detect_bpm(path);
        ASSERT_TRUE(r) << r.error().to_string();
        const char* kind = kick ? "kick and hat" : "clicks";
        // Above 140 the half is expected: 174 reads 87 here, not the 130.5 that
        // correct_bpm_harmonic makes of it.
        EXPECT_NEAR(r->bpm, octave_reading(bpm), 0.05) << kind << " at " << bpm << " BPM, " << rate << " Hz";
        EXPECT_EQ(r->method, "autocorrelation");
        EXPECT_GT(r->confidence, 0.0);
        EXPECT_LE(r->confidence, 100.0);
      }
    }
  }
}

// A beat at 128 BPM lasts 46.875 frames of 10 ms. Rounded to 47 frames it would read 0.34 BPM low,
// well outside the tolerance of 0.05, so the lag has to be refined between whole frames.
TEST(BpmDetection, A128BpmTrackAt44100IsRead128) {
  // The whole-frame lag of 47 frames read it as 127.66.
  TempDir dir;
  const auto path = dir / "128.wav";
  test::write_wav(path, test::click_track(128.0, 44100, 30.0, 0.1), 1, 44100);
  auto r = detect_bpm(path);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NEAR(r->bpm, 128.0, 0.05);
}

TEST(BpmDetection, FlacAndMp3ClickTracksGiveTheSameTempoAsWav) {
  TempDir dir;
  for (const double bpm : {122.0, 174.0}) {
    const auto wav = dir / "c.wav";
    test::write_wav(wav, test::stereo(test::click_track(bpm, 44100, 20.0, 0.3)), 2, 44100);
    auto from_wav = detect_bpm(wav);
    ASSERT_TRUE(from_wav) << from_wav.error().to_string();
    EXPECT_NEAR(from_wav->bpm, octave_reading(bpm), 0.05) << bpm;
    ASSERT_TRUE(test::encode_flac(wav, dir / "c.flac"));
    ASSERT_TRUE(test::encode_mp3(wav, dir / "c.mp3"));
    // FLAC decodes to the very samples of the WAV; MP3 to others near them.
    auto flac = detect_bpm(dir / "c.flac");
    ASSERT_TRUE(flac) << flac.error().to_string();
    EXPECT_EQ(flac->bpm, from_wav->bpm) << bpm;
    auto mp3 = detect_bpm(dir / "c.mp3");
    ASSERT_TRUE(mp3) << mp3.error().to_string();
    EXPECT_NEAR(mp3->bpm, octave_reading(bpm), 0.05) << bpm;
  }
}

TEST(BpmDetection, SilenceGivesTheShortestLagWithFullConfidenceAndNoEnergy) {
  TempDir dir;
  const auto path = dir / "silence.wav";
  test::write_wav(path, std::vector<float>(44100 * 2, 0.0f), 1, 44100);
  auto r = detect_bpm_and_energy(path);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NEAR(r->bpm, 90.909, 0.001);
  EXPECT_EQ(r->confidence, 100.0);
  EXPECT_EQ(r->method, "autocorrelation");
  EXPECT_EQ(r->energy, 0.0);
}

TEST(BpmDetection, AShortFileFallsBackToOnsets) {
  TempDir dir;
  const auto path = dir / "short.wav";
  // Two clicks half a second apart in 0.8 s: too short for the envelope.
  test::write_wav(path, test::click_track(120.0, 44100, 0.8, 0.1), 1, 44100);
  // The gap of 0.5 s is about 43 onset frames of 512 samples, and one frame more already reads
  // 117.5 BPM, hence the wide tolerance. The single interval makes up its whole bucket, which
  // gives a confidence of 100.
  auto r = detect_bpm(path);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->method, "onset_detection");
  EXPECT_NEAR(r->bpm, 120.0, 3.0);
  EXPECT_EQ(r->confidence, 100.0);
}

// At 60 BPM the second click would come at 1.1 s, after the end of the file. One onset leaves no
// interval to measure, so the fallback fails too and the error names neither method.
TEST(BpmDetection, AShortFileWithoutTwoOnsetsFailsWithTheCombinedMessage) {
  TempDir dir;
  const auto path = dir / "one.wav";
  test::write_wav(path, test::click_track(60.0, 44100, 0.5, 0.1), 1, 44100);
  auto r = detect_bpm(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to detect BPM using all available methods");
}

TEST(BpmDetection, DecodingErrorsUseTheAnalysisMessages) {
  TempDir dir;
  auto missing = detect_bpm(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Failed to open audio file: No such file or directory (os error 2)");

  // The name ends in .wav, but the content decides whether the file can be read.
  test::write_file(dir / "text.wav", "this is not audio at all, just text\n");
  auto garbage = detect_bpm(dir / "text.wav");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "Unsupported format");

  // A well-formed file without a single frame opens without trouble and fails only once no samples
  // have come out.
  test::write_wav(dir / "empty.wav", {}, 2, 44100);
  auto empty = detect_bpm(dir / "empty.wav");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "No audio samples extracted");
}

TEST(BpmDetection, ACorruptPacketIsLoggedAndSkipped) {
  TempDir dir;
  test::write_wav(dir / "c.wav", test::stereo(test::click_track(128.0, 44100, 20.0, 0.1)), 2, 44100);
  ASSERT_TRUE(test::encode_mp3(dir / "c.wav", dir / "c.mp3"));
  std::string bytes = test::read_file(dir / "c.mp3");
  // Overwrites 3000 bytes from the middle on with a fixed pattern, so the damage is the same in
  // every run and the start of the file stays intact.
  for (std::size_t i = 0; i < 3000; ++i) bytes[bytes.size() / 2 + i] = static_cast<char>((i * 37) & 0xff);
  test::write_file(dir / "bad.mp3", bytes);
  testing::internal::CaptureStderr();
  auto r = detect_bpm(dir / "bad.mp3");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NEAR(r->bpm, 128.0, 0.05);
  // rfind with start 0 can match only at the beginning, so this asks that the log starts with the
  // prefix.
  EXPECT_EQ(err.rfind("Decode error: ", 0), 0u) << err;
}

// The file holds 60 s at 128 BPM and 30 s at 90 BPM. The low sample rate keeps it small: 480000 of
// its 720000 samples are to be read.
TEST(BpmDetection, ReadsOnlyTheFirstSixtySeconds) {
  TempDir dir;
  const auto path = dir / "long.wav";
  std::vector<float> samples = test::click_track(128.0, 8000, 60.0, 0.0);
  const auto tail = test::click_track(90.0, 8000, 30.0, 0.0);
  samples.insert(samples.end(), tail.begin(), tail.end());
  test::write_wav(path, samples, 1, 8000);
  auto buffer = extract_audio_samples(path);
  ASSERT_TRUE(buffer) << buffer.error().to_string();
  EXPECT_EQ(buffer->samples.size(), 60u * 8000u);
  EXPECT_EQ(buffer->sample_rate, 8000.0);
  // The 90 BPM tail is never read: the tempo is the first minute's alone.
  const auto first_minute = dir / "first.wav";
  test::write_wav(first_minute, std::vector<float>(samples.begin(), samples.begin() + 60 * 8000), 1, 8000);
  auto whole = detect_bpm(path);
  auto first = detect_bpm(first_minute);
  ASSERT_TRUE(whole) << whole.error().to_string();
  ASSERT_TRUE(first) << first.error().to_string();
  // Compared exactly, since both runs must work on the same samples; a tolerance could hide a
  // little of the tail being read.
  EXPECT_EQ(whole->bpm, first->bpm);
  EXPECT_EQ(whole->confidence, first->confidence);
  EXPECT_NEAR(whole->bpm, 128.0, 0.05);
}

// 20 s of clicks at 118 BPM, mono at 22050 Hz.
std::filesystem::path write_clicks(const TempDir& dir) {
  const auto path = dir / "clicks.wav";
  test::write_wav(path, test::click_track(118.0, 22050, 20.0, 0.2), 1, 22050);
  return path;
}

// Callers that have already decoded a file can pass the buffer on, and must get the same result as
// from the path.
TEST(BpmDetection, ABufferGivesWhatItsFileGives) {
  TempDir dir;
  const auto path = write_clicks(dir);
  auto buffer = extract_audio_samples(path);
  ASSERT_TRUE(buffer) << buffer.error().to_string();
  auto from_buffer = detect_bpm(*buffer);
  auto from_file = detect_bpm(path);
  ASSERT_TRUE(from_buffer && from_file);
  EXPECT_EQ(from_buffer->bpm, from_file->bpm);
  EXPECT_EQ(from_buffer->confidence, from_file->confidence);
  EXPECT_EQ(from_buffer->method, from_file->method);
}

// The flag is set before reading begins, so no samples come out and the error is that of an empty
// file. Cleared, the same options read all 441000 samples. The options hold only a pointer, so the
// flag has to outlive the call.
TEST(BpmDetection, AStopFlagEndsReadingAsIfTheFileEndedThere) {
  TempDir dir;
  const auto path = write_clicks(dir);
  std::atomic<bool> stop{true};
  ExtractOptions options;
  options.stop = &stop;
  auto stopped = extract_audio_samples(path, options);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "No audio samples extracted");
  stop = false;
  auto read = extract_audio_samples(path, options);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->samples.size(), 20u * 22050u);
}

TEST(BpmDetection, AnOppositePhaseStereoFileMixesToSilence) {
  TempDir dir;
  const auto path = dir / "phase.wav";
  const auto left = test::sine(440.0, 44100, 0.5f, 44100);
  std::vector<float> right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) right[i] = -left[i];
  // Float samples keep the negated channel exact, so left and right cancel to a true zero, which
  // the peak check below asks for.
  test::write_wav(path, test::stereo(left, right), 2, 44100, test::WavFormat::Float32);
  auto buffer = extract_audio_samples(path);
  ASSERT_TRUE(buffer) << buffer.error().to_string();
  EXPECT_EQ(test::peak(buffer->samples), 0.0f);
  // It then reads as silence does.
  auto r = detect_bpm_and_energy(path);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NEAR(r->bpm, 90.909, 0.001);
  EXPECT_EQ(r->confidence, 100.0);
  EXPECT_EQ(r->energy, 0.0);
}

TEST(OnsetEnvelope, SumsSquaresOfOverlappingWindowsCutShortAtTheEnd) {
  EXPECT_TRUE(onset_window_energies({}).empty());
  // 1200 samples: ceil(1200 / 512) = 3 windows, from 0, 512 and 1024, every
  // one running into the end (2048 samples would reach past it).
  std::vector<float> s(1200, 0.0f);
  s[0] = 1.0f;      // window 0 only
  s[600] = 2.0f;    // windows 0 and 1
  s[1100] = -3.0f;  // all three
  // The squares are 1, 4 and 9: the first window holds all three, the second loses the sample at
  // 0, and the third, from 1024 on, keeps only the last.
  EXPECT_EQ(onset_window_energies(s), (std::vector<float>{14.0f, 13.0f, 9.0f}));
  // A whole window: the value at k covers samples k * 512 .. k * 512 + 2047.
  std::vector<float> longer(4096, 0.0f);
  longer[2047] = 0.5f;
  longer[2048] = 1.0f;
  // Sample 2047 lies in windows 0 to 3 and sample 2048 in windows 1 to 4, so only windows 1 to 3
  // hold both and give 0.25 + 1. The length of 4096 gives 4096 / 512 = 8 windows.
  EXPECT_EQ(onset_window_energies(longer), (std::vector<float>{0.25f, 1.25f, 1.25f, 1.25f, 1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(BpmOnset, EqualBucketsKeepTheFirstOpened) {
  // Impulses at 0.1, 0.6, 1.1 (120 BPM twice) then 1.85, 2.6 (80 BPM twice):
  // equal counts, and the 120 bucket was opened first.
  const double rate = 512.0 * 100.0;  // frames of 512 samples are 10 ms
  std::vector<float> s(static_cast<std::size_t>(rate * 3.0), 0.0f);
  for (int centis : {10, 60, 110, 185, 260}) s[static_cast<std::size_t>(centis) * 512] = 1.0f;
  auto r = detect_bpm_onset(s, rate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_NEAR(r->bpm, 120.0, 1e-9);
  // Two of the four intervals lie in the winning bucket.
  EXPECT_EQ(r->confidence, 50.0);
  EXPECT_EQ(r->method, "onset_detection");
}

// A gap of 1 s is exactly 60 BPM and is counted, then doubled to 120. A gap of 1.01 s is 59.4 BPM
// and is dropped, and as it is the only interval, nothing is left to choose from.
TEST(BpmOnset, AnIntervalOfExactlySixtyBpmCountsAndOneBelowDoesNot) {
  const double rate = 512.0 * 100.0;
  struct Case {
    int centis;
    bool counted;
  };
  for (const Case c : {Case{100, true}, Case{101, false}}) {
    std::vector<float> s(static_cast<std::size_t>(rate * 2.5), 0.0f);
    s[10 * 512] = 1.0f;
    s[static_cast<std::size_t>(10 + c.centis) * 512] = 1.0f;
    auto r = detect_bpm_onset(s, rate);
    ASSERT_EQ(static_cast<bool>(r), c.counted) << c.centis;
    if (r) {
      EXPECT_DOUBLE_EQ(r->bpm, 120.0);  // 60 folded up
    } else {
      EXPECT_EQ(r.error().to_string(), "No valid BPM detected from onsets");
    }
  }
  EXPECT_EQ(detect_bpm_onset({}, rate).error().to_string(), "Not enough onsets detected");
}

// The scale runs from -50 dB, which gives 0, to 0 dB, which gives 1, as (dB + 50) / 50. The square
// wave has an RMS of 1 and so reads 1; the constant 0.5 is about -6 dB and reads 0.88. An empty
// buffer gives the middle value, 0.5, while silence gives 0.
TEST(BpmEnergy, FollowsTheNinetiethPercentileInDecibels) {
  EXPECT_EQ(calculate_energy({}, 44100), 0.5);
  std::vector<float> square(44100);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
  EXPECT_NEAR(calculate_energy(square, 44100), 1.0, 1e-6);
  std::vector<float> quiet(44100, static_cast<float>(std::pow(10.0, -50.0 / 20.0)));
  EXPECT_NEAR(calculate_energy(quiet, 44100), 0.0, 1e-6);
  std::vector<float> short_one(100, 0.5f);  // under 100 ms: the whole buffer's RMS
  EXPECT_NEAR(calculate_energy(short_one, 44100), (20.0 * std::log10(0.5) + 50.0) / 50.0, 1e-6);
  EXPECT_EQ(calculate_energy(std::vector<float>(44100, 0.0f), 44100), 0.0);
}

// The level goes from 1 for silence to 10 for full scale. No samples at all give 5, so an empty
// buffer is not taken for a silent one.
TEST(BpmEnergy, LevelIsFiveForNothingAndOneForSilence) {
  EXPECT_EQ(calculate_energy_level({}), 5);
  EXPECT_EQ(calculate_energy_level(std::vector<float>(1000, 0.0f)), 1);
  EXPECT_EQ(calculate_energy_level(std::vector<float>(1000, 1.0f)), 10);
}

// The whole text is compared, so the key order counts, and a whole number such as 128 keeps its
// ".0".
TEST(BpmResultJson, WritesItsKeysInOrder) {
  BPMResult r{128.0, 87.5, "autocorrelation"};
  EXPECT_EQ(foundation::to_json_text(r), R"({"bpm":128.0,"confidence":87.5,"method":"autocorrelation"})");
}

}  // namespace
}  // namespace torvex::bpm_detection

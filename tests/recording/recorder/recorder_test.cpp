// The shell's float WAV recorder: the file it leaves (read back by soxi),
// its refusals and messages, and a recording only ever creating a new file
// and deleting only that file.

#include "recorder/recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::recorder {
namespace {

namespace fs = std::filesystem;

// Asks soxi for one property of a file. A non-zero exit is only a non-fatal failure that shows the
// tool's error text, so the caller still gets a string to compare; trailing newlines and spaces
// are cut so that it equals a plain literal such as "44100".
std::string soxi(const std::string& option, const fs::path& file) {
  auto r = test::run_program("/usr/bin/soxi", {option, file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.standard_error;
  std::string out = r.standard_output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// samples_written() counts stereo frames, not floats: the loop pushes 44100 left/right pairs,
// 88200 values, and the count is 44100, which at 44100 Hz is the 1.00 second of the stop message.
TEST(AudioRecorder, ASecondOfFramesIsAStereoFloatFileOfASecond) {
  test::TempDir dir;
  const auto path = dir / "one.wav";
  AudioRecorder rec;
  // A recorder that has never started already reports a rate of 44100, while its duration stays
  // empty until a start.
  EXPECT_EQ(rec.sample_rate(), 44100u);
  EXPECT_FALSE(rec.duration());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.start_recording(path, 44100));
  EXPECT_TRUE(rec.duration());
  std::vector<float> buffer;
  for (int i = 0; i < 44100; ++i) {
    buffer.push_back(0.5f);
    buffer.push_back(-0.25f);
  }
  ASSERT_TRUE(rec.write_buffer(buffer));
  EXPECT_EQ(rec.samples_written(), 44100u);
  auto stopped = rec.stop_recording();
  // The captured output is taken back before the stop's result is asserted: an ASSERT that fails
  // returns from the test at once, and stdout would stay captured for the tests after it.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, path);
  EXPECT_NE(out.find("Recording started: \"" + path.string() + "\" at 44100 Hz (stereo, 32-bit float)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Recording stopped: \"" + path.string() + "\"\n  Duration: "), std::string::npos) << out;
  EXPECT_NE(out.find("\n  Samples: 44100 (1.00 seconds at 44100 Hz)\n"), std::string::npos) << out;

  EXPECT_EQ(soxi("-c", path), "2");
  EXPECT_EQ(soxi("-r", path), "44100");
  EXPECT_EQ(soxi("-b", path), "32");
  EXPECT_EQ(soxi("-e", path), "Floating Point PCM");
  EXPECT_EQ(soxi("-s", path), "44100");
  const auto wav = wav_io::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples.size(), 88200u);
  // 0.5 and -0.25 have exact binary forms and the file holds 32-bit floats, so the values are
  // compared exactly. The differing channels would also show a left/right swap.
  EXPECT_EQ(wav->samples[0], 0.5f);
  EXPECT_EQ(wav->samples[1], -0.25f);

  // A stop puts the recorder back to idle: path, count and duration are cleared, and the same
  // object can start again at another rate.
  EXPECT_FALSE(rec.is_recording());
  EXPECT_FALSE(rec.output_path());
  EXPECT_EQ(rec.samples_written(), 0u);
  EXPECT_FALSE(rec.duration());
  EXPECT_TRUE(rec.start_recording(dir / "again.wav", 48000)) << "a new start after a stop";
}

// write_sample() puts its one value into both channels. The even buffer gives two frames and the
// single sample a third, so the count is 3 and the file ends with 0.5 twice.
TEST(AudioRecorder, WritesFramesOnlyInPairs) {
  test::TempDir dir;
  AudioRecorder rec;
  EXPECT_EQ(rec.write_sample(0.5f).error(), "Not recording. Call start_recording() first.");
  ASSERT_TRUE(rec.start_recording(dir / "pairs.wav", 48000));
  const float odd[] = {0.1f, 0.2f, 0.3f};
  // An odd buffer is refused as a whole before anything is written; keeping its first pair would
  // leave the count at 1 instead of 0.
  EXPECT_EQ(rec.write_buffer(odd).error(), "Stereo buffer must have even length (interleaved L/R pairs)");
  EXPECT_EQ(rec.samples_written(), 0u) << "nothing of an odd buffer";
  const float even[] = {0.1f, 0.2f, 0.3f, 0.4f};
  ASSERT_TRUE(rec.write_buffer(even));
  ASSERT_TRUE(rec.write_sample(0.5f));
  EXPECT_EQ(rec.samples_written(), 3u);
  ASSERT_TRUE(rec.stop_recording());
  EXPECT_EQ(wav_io::read_wav(dir / "pairs.wav")->samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.5f}));
}

TEST(AudioRecorder, RefusalsLeaveTheRecorderAsItWas) {
  test::TempDir dir;
  AudioRecorder rec;
  EXPECT_EQ(rec.stop_recording().error(), "Not recording. Nothing to stop.");
  EXPECT_EQ(rec.cancel_recording().error(), "Not recording. Nothing to cancel.");
  test::write_file(dir / "taken.wav", "keep me");
  // Error 17 is EEXIST: the start creates its file only if the name is free, so an existing file
  // is neither truncated nor replaced.
  EXPECT_EQ(rec.start_recording(dir / "taken.wav", 44100).error(),
            "Failed to create WAV file at \"" + (dir / "taken.wav").string() + "\": File exists (os error 17)");
  EXPECT_EQ(test::read_file(dir / "taken.wav"), "keep me");
  EXPECT_FALSE(rec.is_recording());

  ASSERT_TRUE(rec.start_recording(dir / "first.wav", 48000));
  // The second start is refused before it changes anything: the path and the 48000 Hz of the
  // running recording stay, and second.wav is never created.
  EXPECT_EQ(rec.start_recording(dir / "second.wav", 44100).error(), "Already recording. Call stop_recording() first.");
  EXPECT_EQ(rec.output_path(), dir / "first.wav");
  EXPECT_EQ(rec.sample_rate(), 48000u);
  EXPECT_FALSE(fs::exists(dir / "second.wav"));
}

// An uncommon rate is not an error: it is logged once the start accepts it and reaches the WAV
// header unchanged, which soxi confirms.
TEST(AudioRecorder, AnUnusualRateIsWarnedAboutAndUsed) {
  test::TempDir dir;
  test::LogLines log;
  AudioRecorder rec;
  ASSERT_TRUE(rec.start_recording(dir / "odd.wav", 12345));
  ASSERT_TRUE(rec.stop_recording());
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Warning: Unusual sample rate 12345 Hz. Common rates are 44100 or 48000 Hz."),
            lines.end());
  EXPECT_EQ(soxi("-r", dir / "odd.wav"), "12345");
}

TEST(AudioRecorder, CancelDeletesOnlyTheFileItsStartCreated) {
  test::TempDir dir;
  AudioRecorder rec;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(rec.start_recording(dir / "gone.wav", 44100));
  ASSERT_TRUE(rec.write_samples(0.1f, 0.1f));
  ASSERT_TRUE(rec.cancel_recording());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir / "gone.wav"));
  EXPECT_NE(out.find("Recording cancelled and deleted: \"" + (dir / "gone.wav").string() + "\""), std::string::npos);
  EXPECT_FALSE(rec.is_recording());
  EXPECT_FALSE(rec.output_path());
  EXPECT_EQ(rec.samples_written(), 0u);
  EXPECT_EQ(rec.sample_rate(), 44100u);

  // Removed by someone else: no failure.
  ASSERT_TRUE(rec.start_recording(dir / "removed.wav", 44100));
  fs::remove(dir / "removed.wav");
  EXPECT_TRUE(rec.cancel_recording());

  // Replaced by someone else's file: that file stays.
  ASSERT_TRUE(rec.start_recording(dir / "replaced.wav", 44100));
  fs::remove(dir / "replaced.wav");
  // The path now names a different file from the one the start created, so a cancel that went by
  // the path alone would delete it.
  test::write_file(dir / "replaced.wav", "another file");
  EXPECT_TRUE(rec.cancel_recording());
  EXPECT_EQ(test::read_file(dir / "replaced.wav"), "another file");
}

TEST(AudioRecorder, ARecorderDiscardedWhileRecordingFinalisesItsFile) {
  test::TempDir dir;
  test::LogLines log;
  {
    // The inner scope destroys the recorder without a stop, so the destructor has to complete the
    // header before the file is read back below.
    AudioRecorder rec;
    ASSERT_TRUE(rec.start_recording(dir / "dropped.wav", 22050));
    ASSERT_TRUE(rec.write_samples(0.25f, -0.25f));
  }
  const auto wav = wav_io::read_wav(dir / "dropped.wav");
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->samples, (std::vector<float>{0.25f, -0.25f}));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Warning: AudioRecorder dropped while recording. Attempting to finalize..."),
            lines.end());
}

}  // namespace
}  // namespace torvex::recorder

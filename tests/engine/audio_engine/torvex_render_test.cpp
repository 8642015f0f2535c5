// Runs the built torvex-render program on generated WAV files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio_engine/offline_render.h"
#include "support/build_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::audio_engine {
namespace {

// Each test writes WAV inputs into a temporary directory, runs the render program on them through
// the shell, and checks the exit status along with the output file or the captured error text.
// `run` puts single quotes around the program and the log path but passes `args` on as written, so
// callers quote their own paths. Standard error replaces whatever an earlier run left in the log,
// so a log has to be read before the next run that shares it. A program that did not exit normally
// gives -1, which matches neither the 0 nor the 1 expected here.
int run(const std::string& args, const std::filesystem::path& log) {
  // Appended piece by piece: GCC 12 misreads a chain of + on a literal of
  // some lengths as an out-of-bounds copy (-Warray-bounds).
  std::string command = "'";
  command.append(test::build_file(TORVEX_RENDER_PATH))
      .append("' ")
      .append(args)
      .append(" 2>'")
      .append(log.string())
      .append("'");
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `samples` is interleaved. A failed write is a fatal failure that returns from this helper only:
// the calling test goes on, but is reported as failed.
void write(const std::filesystem::path& path, std::vector<float> samples, std::uint16_t channels,
           std::uint32_t rate = 48000, wav_io::SampleFormat format = wav_io::SampleFormat::Pcm24) {
  wav_io::WavData wav;
  wav.channels = channels;
  wav.sample_rate = rate;
  wav.format = format;
  wav.samples = std::move(samples);
  ASSERT_TRUE(wav_io::write_wav(path, wav).has_value());
}

TEST(TorvexRender, MixesTwoWavFilesLikeTheOfflineRender) {
  test::TempDir dir;
  write(dir / "a.wav", test::stereo(test::sine(440.0, 48000, 0.5f)), 2);
  write(dir / "b.wav", test::sine(660.0, 24000, 0.5f), 1);  // mono, shorter
  ASSERT_EQ(run("'" + (dir / "a.wav").string() + "' '" + (dir / "b.wav").string() + "' -o '" +
                    (dir / "mix.wav").string() + "' --crossfader 0.25 --curve linear --volume-b 0.9",
                dir / "log.txt"),
            0)
      << test::read_file(dir / "log.txt");
  const auto mix = wav_io::read_wav(dir / "mix.wav");
  ASSERT_TRUE(mix.has_value());
  EXPECT_EQ(mix->sample_rate, 48000u);
  EXPECT_EQ(mix->channels, 2);
  EXPECT_EQ(mix->format, wav_io::SampleFormat::Float32);
  // The longer input sets the length: 48000 frames from a.wav against 24000 from b.wav.
  ASSERT_EQ(mix->frames(), 48000u);

  // The same render through the library call, from the same 24-bit inputs.
  const auto a = wav_io::read_wav(dir / "a.wav");
  const auto b = wav_io::read_wav(dir / "b.wav");
  std::vector<StereoFrame> b_frames;
  for (float s : b->samples) b_frames.push_back({s, s});
  ParamFrame params;
  params.crossfader_position = 0.25f;
  params.crossfader_curve = kCurveLinear;
  params.decks[1].volume = 0.9f;
  const auto expected = offline_render(make_sample_buffer(a->samples), make_sample_buffer(b_frames), params, 48000);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Exact equality can hold because the mix is stored as 32-bit float, so writing it rounds
    // nothing away.
    ASSERT_EQ(mix->samples[2 * i], expected[i].left) << i;
    ASSERT_EQ(mix->samples[2 * i + 1], expected[i].right) << i;
  }
  // Two silent renders would be equal too, so the level shows that there is sound.
  EXPECT_GT(test::rms(mix->samples, 0, 2), 0.1);
}

TEST(TorvexRender, WritesTheRequestedLengthAndFormat) {
  test::TempDir dir;
  write(dir / "a.wav", test::stereo(test::sine(440.0, 4800, 0.5f)), 2);
  ASSERT_EQ(run("'" + (dir / "a.wav").string() + "' -o '" + (dir / "out.wav").string() + "' --seconds 0.5 --format 16",
                dir / "log.txt"),
            0)
      << test::read_file(dir / "log.txt");
  const auto out = wav_io::read_wav(dir / "out.wav");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->format, wav_io::SampleFormat::Pcm16);
  // 0.5 seconds at 48000 Hz, five times the 4800 frames of input.
  EXPECT_EQ(out->frames(), 24000u);
}

TEST(TorvexRender, RefusesInputThatIsNot48kHzMonoOrStereo) {
  test::TempDir dir;
  write(dir / "cd.wav", test::stereo(test::sine(440.0, 4410, 0.5f)), 2, 44100);
  EXPECT_EQ(run("'" + (dir / "cd.wav").string() + "' -o '" + (dir / "out.wav").string() + "'", dir / "log.txt"), 1);
  const std::string log = test::read_file(dir / "log.txt");
  EXPECT_NE(log.find("44100 Hz"), std::string::npos) << log;
  EXPECT_NE(log.find("only 48000 Hz input is supported"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));

  // The rate is the default 48000 Hz, so the channel count is the one thing left to refuse.
  write(dir / "quad.wav", std::vector<float>(400, 0.0f), 4);
  EXPECT_EQ(run("'" + (dir / "quad.wav").string() + "' -o '" + (dir / "out.wav").string() + "'", dir / "log.txt"), 1);
  EXPECT_NE(test::read_file(dir / "log.txt").find("4 channels"), std::string::npos);
}

}  // namespace
}  // namespace torvex::audio_engine

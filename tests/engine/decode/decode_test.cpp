/*
 * Sends generated and encoded audio through decode_to_stereo_48k and decode_track and checks the
 * length, the samples and the way a failure is told. Samples are judged against the generated
 * signal, against reference_decode, which gathers the whole source and resamples it in one go, or
 * against the ffmpeg program's own output. The streaming resampler is held to the batch function
 * resample_linear_to_48k, whose results are pinned by small hand-computed cases. Each test writes
 * its files into its own temporary directory. The test of when FFmpeg gets loaded gives a result
 * only when it is alone in its process.
 */
#include "decode/decode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "audio_decoder/audio_decoder.h"
#include "support/audio_files.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::audio_engine {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Rounds to the nearest frame, halves away from zero. For 132317 frames at 44100 Hz this is 132317
// x 48000 / 44100 = 144018.5034, so 144019 frames.
std::size_t expected_frames(std::size_t n, double rate) {
  return static_cast<std::size_t>(std::llround(static_cast<double>(n) * 48000.0 / rate));
}

TEST(DecodeToStereo48k, A44100HzStereoFileOf44100FramesYields48000Frames) {
  TempDir dir;
  const auto left = test::sine(440.0, 44100, 0.5f, 44100.0);
  const auto right = test::sine(660.0, 44100, 0.25f, 44100.0);
  test::write_wav(dir / "a.wav", test::stereo(left, right), 2, 44100, test::WavFormat::Float32);
  auto audio = decode_to_stereo_48k(dir / "a.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  ASSERT_EQ(audio->frames(), 48000u);
  // Output frame 0 lies on source position 0, so nothing is interpolated and the float samples
  // must come through unchanged. Different tones left and right would show swapped sides.
  EXPECT_EQ((*audio->samples)[0], (StereoFrame{left[0], right[0]}));
  EXPECT_EQ(audio->sample_rate, 48000u);
  EXPECT_EQ(audio->stretch_ratio, 1.0f);
  EXPECT_FALSE(audio->bpm);
  EXPECT_FALSE(audio->stems);
  EXPECT_EQ(audio->first_beat_offset_seconds, 0.0);
  EXPECT_EQ(audio->path, dir / "a.wav");
  // Linear interpolation keeps the tone: frame 480 at 48 kHz is source
  // position 441 exactly.
  EXPECT_FLOAT_EQ((*audio->samples)[480].left, left[441]);
}

// Looks for the library among the files mapped into this process. The text searched for ends at
// ".so", so a file name with a version number after it matches too.
bool ffmpeg_is_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libavcodec.so") != std::string::npos) return true;
  }
  return false;
}

// A process that never opens a file never loads FFmpeg's libraries (some
// hundred and twenty of them, with their own): the first file opened does.
TEST(DecodeToStereo48k, FfmpegIsLoadedByTheFirstFileOpenedAndNotBefore) {
  // Once mapped by another test, the library would be found here no matter what this test does, so
  // the check means something only when this test is the only one selected.
  if (testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
    GTEST_SKIP() << "the tests run before this one in its process may have decoded";
  }
  // Has to come before the first decode, which is what maps the library.
  EXPECT_FALSE(ffmpeg_is_mapped());
  TempDir dir;
  const auto tone = test::sine(440.0, 4800, 0.5f, 48000.0);
  test::write_wav(dir / "a.wav", test::stereo(tone, tone), 2, 48000, test::WavFormat::Float32);
  auto audio = decode_to_stereo_48k(dir / "a.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->frames(), 4800u);
  EXPECT_TRUE(ffmpeg_is_mapped());
}

TEST(DecodeToStereo48k, A48000HzFileComesBackFrameForFrame) {
  TempDir dir;
  // Separate seeds give the two sides different noise, so a swapped or doubled channel fails the
  // comparison.
  const auto left = test::noise(12345, 0.5f, 7);
  const auto right = test::noise(12345, 0.5f, 8);
  test::write_wav(dir / "b.wav", test::stereo(left, right), 2, 48000, test::WavFormat::Float32);
  auto audio = decode_to_stereo_48k(dir / "b.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  ASSERT_EQ(audio->frames(), 12345u);
  for (std::size_t i = 0; i < 12345; ++i) {
    // A 32-bit float file already at 48 kHz needs neither conversion nor resampling, so equality
    // is exact.
    ASSERT_EQ((*audio->samples)[i], (StereoFrame{left[i], right[i]})) << i;
  }
}

TEST(DecodeToStereo48k, MonoIsCopiedToBothSides) {
  TempDir dir;
  const auto mono = test::noise(22050, 0.5f, 3);
  test::write_wav(dir / "m.wav", mono, 1, 22050, test::WavFormat::Float32);
  auto audio = decode_to_stereo_48k(dir / "m.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->frames(), expected_frames(22050, 22050));
  // Holds after resampling too, because both sides are interpolated from the same values.
  for (const auto& f : *audio->samples) ASSERT_EQ(f.left, f.right);
  EXPECT_EQ((*audio->samples)[0].left, mono[0]);
}

TEST(DecodeToStereo48k, ASixChannelFileYieldsItsFirstTwoChannels) {
  TempDir dir;
  constexpr std::size_t kFrames = 4800;
  std::vector<float> six(kFrames * 6);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // Each channel has its own level: frame 0 holds -0.1, -0.2, -0.3 up to -0.6. A downmix that
    // let channels 3 to 6 in would change the first two values.
    for (std::size_t c = 0; c < 6; ++c) six[i * 6 + c] = 0.1f * static_cast<float>(c + 1) * (i % 2 ? 1.0f : -1.0f);
  }
  test::write_wav(dir / "six.wav", six, 6, 48000, test::WavFormat::Float32);
  auto audio = decode_to_stereo_48k(dir / "six.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  ASSERT_EQ(audio->frames(), kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ((*audio->samples)[i], (StereoFrame{six[i * 6], six[i * 6 + 1]})) << i;
  }
}

TEST(DecodeToStereo48k, Pcm16At44100DecodesToTheRightLength) {
  TempDir dir;
  // The 17 extra frames make the length at 48 kHz a fraction, so the rounding in expected_frames
  // is tested as well.
  const auto mono = test::sine(1000.0, 44100 * 3 + 17, 0.5f, 44100.0);
  test::write_wav(dir / "p.wav", mono, 1, 44100);
  auto audio = decode_to_stereo_48k(dir / "p.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->frames(), expected_frames(mono.size(), 44100));
  // Puts the frames back into interleaved form, as test::channel expects, and takes the left side.
  // The tolerance leaves room for sample precision and for interpolated values that fall just
  // short of the crest.
  EXPECT_NEAR(test::peak(test::channel(
                  [&] {
                    std::vector<float> v;
                    for (const auto& f : *audio->samples) v.push_back(f.left), v.push_back(f.right);
                    return v;
                  }(),
                  0)),
              0.5f, 0.01f);
}

TEST(DecodeToStereo48k, FlacAndMp3DecodeToTheLengthOfTheirSource) {
  TempDir dir;
  const auto left = test::sine(440.0, 44100 * 2, 0.5f, 44100.0);
  test::write_wav(dir / "s.wav", test::stereo(left), 2, 44100);
  ASSERT_TRUE(test::encode_flac(dir / "s.wav", dir / "s.flac"));
  ASSERT_TRUE(test::encode_mp3(dir / "s.wav", dir / "s.mp3"));
  auto flac = decode_to_stereo_48k(dir / "s.flac");
  ASSERT_TRUE(flac) << flac.error().to_string();
  // FLAC is lossless and keeps the exact length: 88200 frames at 44100 Hz become 96000.
  EXPECT_EQ(flac->frames(), 96000u);
  auto mp3 = decode_to_stereo_48k(dir / "s.mp3");
  ASSERT_TRUE(mp3) << mp3.error().to_string();
  // The encoder's delay and padding are trimmed from its gapless header.
  EXPECT_NEAR(static_cast<double>(mp3->frames()), 96000.0, 1200.0);
  // Reads the frames as plain floats, which relies on StereoFrame being two floats, left then
  // right, with no padding. A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
  EXPECT_NEAR(test::rms(test::channel(
                  std::vector<float>(reinterpret_cast<const float*>(mp3->samples->data()),
                                     reinterpret_cast<const float*>(mp3->samples->data()) + 2 * mp3->frames()),
                  0)),
              0.5 / std::sqrt(2.0), 0.02);
}

// Decoding zero frames counts as success at this level. It is the deck load that turns such a file
// away.
TEST(DecodeToStereo48k, AnEmptyFileOfFramesIsAnEmptyTrack) {
  TempDir dir;
  test::write_wav(dir / "e.wav", {}, 2, 44100);
  auto audio = decode_to_stereo_48k(dir / "e.wav");
  ASSERT_TRUE(audio) << audio.error().to_string();
  EXPECT_EQ(audio->frames(), 0u);
  EXPECT_EQ(audio->sample_rate, 48000u);
}

TEST(DecodeToStereo48k, AMissingFileFailsWithOpenAndThePath) {
  TempDir dir;
  const auto path = dir / "missing.flac";
  auto audio = decode_to_stereo_48k(path);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().to_string(), "open " + path.string() + ": No such file or directory (os error 2)");
}

TEST(DecodeToStereo48k, AFileWithoutAnAudioTrackFails) {
  TempDir dir;
  // A subtitle file is a format FFmpeg can open, so the failure comes from the search for an audio
  // track and not from opening the file.
  test::write_file(dir / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
  auto audio = decode_to_stereo_48k(dir / "subs.srt");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().to_string(), "no default audio track");
}

TEST(DecodeToStereo48k, TextIsNotAContainer) {
  TempDir dir;
  // The .mp3 ending does not help: the content has to be recognised.
  test::write_file(dir / "notes.mp3", std::string(3000, 'x'));
  auto audio = decode_to_stereo_48k(dir / "notes.mp3");
  EXPECT_FALSE(audio);
}

TEST(DecodeToStereo48k, APlaylistCannotMakeTheDecoderOpenOtherFiles) {
  TempDir dir;
  test::write_wav(dir / "inner.wav", test::sine(440.0, 4800, 0.5f), 1, 48000);
  // The playlist names a real, readable WAV by its full path, so a failure cannot be put down to a
  // missing target.
  test::write_file(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                          (dir / "inner.wav").string() + "\n#EXT-X-ENDLIST\n");
  auto audio = decode_to_stereo_48k(dir / "list.m3u8");
  ASSERT_FALSE(audio) << audio->frames() << " frames read through the playlist";
  // The wording is kept in the test report and not compared.
  RecordProperty("error", audio.error().to_string());
}

TEST(DecodeToStereo48k, ATrackLargerThanTheBudgetIsRefusedWithItsSize) {
  TempDir dir;
  // 10 s at 44.1 kHz comes to 480000 frames at 48 kHz: 3.84 MB decoded.
  test::write_tone_wav(dir / "long.wav", 10.0, 44100, 2);
  // 480000 frames of 8 bytes are 3840000 bytes, over the 2097152 allowed here. The message gives
  // that as 4 MB, in units of 1024 x 1024 bytes. The second budget, 4194304 bytes, is just enough.
  auto refused = decode_to_stereo_48k(dir / "long.wav", 2 * 1024 * 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "decode " + (dir / "long.wav").string() +
                                             ": the decoded track would take 4 MB, more than the 2 MB one track may "
                                             "use on this machine");
  // Within its budget the same file decodes whole.
  auto decoded = decode_to_stereo_48k(dir / "long.wav", 4 * 1024 * 1024);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->frames(), 480000u);
}

// Why a file gave no track, by kind, with decode_to_stereo_48k's words; and
// the first decoded frames announced once.
TEST(DecodeTrack, TellsWhyAFileGaveNoTrackAndAnnouncesTheFirstAudioOnce) {
  TempDir dir;
  test::write_file(dir / "notes.wav", std::string(1000, 'n'));
  const std::vector<unsigned char> png = test::test_picture(16, 16, true);
  test::write_file(dir / "cover.png", std::string(png.begin(), png.end()));
  test::write_tone_wav(dir / "long.wav", 10.0, 44100, 2);
  struct Case {
    fs::path path;
    std::uint64_t budget;
    DecodeFailure kind;
  };
  // One file for each kind of failure. The tone file is a good one and fails only because its
  // budget is smaller than its decoded size.
  const std::vector<Case> cases = {
      {dir / "missing.wav", decode_budget_bytes(), DecodeFailure::unreadable},
      {dir / "notes.wav", decode_budget_bytes(), DecodeFailure::not_audio},
      {dir / "cover.png", decode_budget_bytes(), DecodeFailure::no_audio_stream},
      {dir / "long.wav", 2 * 1024 * 1024, DecodeFailure::too_large},
  };
  for (const Case& c : cases) {
    int announced = 0;
    auto decoded = decode_track(c.path, c.budget, [&] { ++announced; });
    ASSERT_FALSE(decoded) << c.path;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.path;
    // Both entry points must describe the same failure in the same words, so the file is decoded
    // again through the other one.
    EXPECT_EQ(decoded.error().error.to_string(), decode_to_stereo_48k(c.path, c.budget).error().to_string());
    // No frames came out of these files, so the callback must not have run; a too large track is
    // refused before any audio is announced.
    EXPECT_EQ(announced, 0) << c.path;
  }

  int announced = 0;
  auto decoded = decode_track(dir / "long.wav", decode_budget_bytes(), [&] { ++announced; });
  ASSERT_TRUE(decoded) << decoded.error().error.to_string();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(decoded->frames(), 480000u);
}

TEST(DecodeToStereo48k, TheBudgetIsAQuarterOfTheMachinesMemory) {
  // Both factors are widened to 64 bits before they are multiplied, so the product cannot overflow
  // a narrower type.
  const std::uint64_t physical =
      static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The quarter has a floor of 256 MiB: a machine with 16 GiB gets 4 GiB, while one with 512 MiB
  // gets 256 MiB and not 128.
  EXPECT_EQ(decode_budget_bytes(), std::max<std::uint64_t>(256u * 1024 * 1024, physical / 4));
}

// The decode as it was made before the decoder handed over stereo blocks:
// every channel converted, the first two picked per frame (mono twice), the
// whole source held and then resampled in one go.
std::vector<StereoFrame> reference_decode(const fs::path& path) {
  auto file = audio_decoder::AudioFile::open(path);
  EXPECT_TRUE(file);
  // The function returns a value, so it cannot use ASSERT. The empty result makes
  // expect_same_frames fail as well.
  if (!file) return {};
  std::vector<StereoFrame> frames;
  std::uint32_t rate = 0;
  bool first = true;
  auto on_block = [&](const audio_decoder::Block& block) {
    // The rate is taken from the first block and used for the whole source.
    if (first) rate = block.sample_rate, first = false;
    const std::size_t c = static_cast<std::size_t>(block.channels);
    for (std::size_t i = 0; i < block.frames; ++i) {
      // Samples are interleaved with c floats per frame, so frame i starts at i * c.
      const float* s = block.samples + i * c;
      frames.push_back(c == 1 ? StereoFrame{s[0], s[0]} : StereoFrame{s[0], s[1]});
    }
  };
  // Runs until decode_next returns false. Errors reported on the way are ignored, so what could be
  // decoded is still compared.
  while (file->decode_next(on_block, [](const foundation::Error&) {})) {}
  return detail::resample_linear_to_48k(std::move(frames), rate);
}

// Bit patterns, so that -0.0 and NaN compare as the samples they are.
void expect_same_frames(const std::vector<StereoFrame>& actual, const std::vector<StereoFrame>& expected,
                        const std::string& what) {
  // The sizes must be equal before std::mismatch runs, because it reads as many frames from
  // `expected` as `actual` has. The second check rejects two empty results, which would otherwise
  // count as equal.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  ASSERT_GT(actual.size(), 0u) << what;
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(),
                                      [](auto a, auto b) { return std::memcmp(&a, &b, sizeof a) == 0; });
  EXPECT_EQ(mismatch.first, actual.end())
      << what << ": first difference at frame " << (mismatch.first - actual.begin());
}

// A few seconds of noise and tones with different left and right sides.
fs::path source_wav(const TempDir& dir, std::uint32_t rate, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  const auto left = test::sine(440.0, n, 0.4f, rate);
  const auto right = test::noise(n, 0.3f, 11);
  std::vector<float> mixed(n);
  // The right side carries half of the left one plus noise, so the sides are related but not
  // equal. The peak stays near 0.5 x 0.4 + 0.3 = 0.5, far from clipping in integer formats.
  for (std::size_t i = 0; i < n; ++i) mixed[i] = 0.5f * left[i] + right[i];
  // The rate is part of the name, so sources at two rates can lie in the same directory.
  const fs::path path = dir / ("source-" + std::to_string(rate) + ".wav");
  test::write_wav(path, test::stereo(left, mixed), 2, rate, test::WavFormat::Float32);
  return path;
}

bool ffmpeg_encode(const fs::path& from, const fs::path& to, std::vector<std::string> codec_args) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", from.string()};
  // The codec options go between the input and the output, since ffmpeg applies options to the
  // next file named. Before -i they would describe the input.
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(to.string());
  return test::run_tool("/usr/bin/ffmpeg", std::move(args));
}

TEST(DecodeToStereo48k, GivesTheReferenceDecodeSampleForSampleInEveryFormat) {
  TempDir dir;
  // One source at each common rate. Several cases resample again while encoding, so 22050, 32000
  // and 96000 Hz are decoded too.
  const fs::path at44 = source_wav(dir, 44100, 7.3);
  const fs::path at48 = source_wav(dir, 48000, 6.1);
  struct Case {
    std::string name;
    fs::path source;
    std::vector<std::string> codec;
  };
  const std::vector<Case> cases = {
      {"s16.flac", at44, {"-c:a", "flac"}},                                        // 16-bit interleaved, 44.1 kHz
      {"s32.flac", at48, {"-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"}},  // 24-bit at 96 kHz
      {"cbr.mp3", at44, {"-c:a", "libmp3lame", "-b:a", "320k"}},                   // planar float
      {"at48.mp3", at48, {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"stereo.opus", at48, {"-c:a", "libopus", "-b:a", "160k"}},  // 48 kHz planar float
      {"vorbis.ogg", at44, {"-c:a", "libvorbis"}},
      {"aac.m4a", at44, {"-c:a", "aac"}},
      {"mono-u8.wav", at44, {"-c:a", "pcm_u8", "-ac", "1", "-ar", "22050"}},
      {"six-f64.wav", at48, {"-c:a", "pcm_f64le", "-af", "pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1"}},
      {"s24.wav", at48, {"-c:a", "pcm_s24le", "-ar", "32000"}},
      {"mono.flac", at48, {"-c:a", "flac", "-ac", "1"}},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    ASSERT_TRUE(ffmpeg_encode(c.source, file, c.codec)) << c.name;
    auto decoded = decode_to_stereo_48k(file);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
    // Both sides decode the same encoded file, so losses of the codec cancel out and the samples
    // can be compared bit for bit.
    expect_same_frames(*decoded->samples, reference_decode(file), c.name);
  }
}

// ffmpeg's own decode to 48 kHz stereo float, read back.
std::vector<StereoFrame> ffmpeg_decode(const fs::path& file, const fs::path& raw) {
  // Writes headerless 32-bit little-endian floats. If the tool fails the result is empty, which
  // expect_same_frames rejects.
  if (!test::run_tool("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-threads", "1", "-i", file.string(), "-f",
                                          "f32le", "-ar", "48000", "-ac", "2", raw.string()})) {
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  // A frame is 8 bytes. The division drops an incomplete frame at the end, and the copy below
  // takes only whole ones. It relies on the host storing floats in the same byte order as the
  // file.
  std::vector<StereoFrame> frames(data.size() / sizeof(StereoFrame));
  std::memcpy(frames.data(), data.data(), frames.size() * sizeof(StereoFrame));
  return frames;
}

// Where ffmpeg converts without resampling or mixing (stereo at 48 kHz), its
// samples are the decoder's, and so are ours.
TEST(DecodeToStereo48k, GivesFfmpegsOwnSamplesForStereoAt48k) {
  TempDir dir;
  const fs::path at48 = source_wav(dir, 48000, 9.7);
  struct Case {
    std::string name;
    std::vector<std::string> codec;
  };
  for (const Case& c :
       {Case{"s16.flac", {"-c:a", "flac"}}, Case{"stereo.opus", {"-c:a", "libopus"}},
        Case{"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "256k"}}, Case{"f32.wav", {"-c:a", "pcm_f32le"}}}) {
    const fs::path file = dir / c.name;
    ASSERT_TRUE(ffmpeg_encode(at48, file, c.codec)) << c.name;
    auto decoded = decode_to_stereo_48k(file);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().to_string();
    expect_same_frames(*decoded->samples, ffmpeg_decode(file, dir / (c.name + ".raw")), c.name);
  }
}

// Finds the flags line of the mapping that holds `address` in /proc/self/smaps.
std::string vm_flags_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping starts with a line such as "7f00-7f10 rw-p", two hex numbers joined by a dash. The
    // dash has to be checked because field names can begin with a hex digit: "Anonymous:" gives A
    // as a number and then n where the dash should be.
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      // The end address is the first one past the mapping, so it is excluded.
      inside = from <= at && at < to;
      continue;
    }
    // The flags follow the header line of their mapping, so `inside` still tells whether they
    // belong to the address.
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

TEST(DecodeToStereo48k, TheDeckBufferIsAdvisedForHugePages) {
  if (!fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no transparent huge pages";
  TempDir dir;
  // 20 s at 48 kHz: 7.7 MB of frames, so several whole huge pages lie inside.
  test::write_tone_wav(dir / "t.wav", 20.0, 48000, 2);
  auto decoded = decode_to_stereo_48k(dir / "t.wav");
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // The middle is about 3.8 MB from either end, so it is clear of the edges, where a page may be
  // only partly covered by the buffer.
  const auto* middle = decoded->samples->data() + decoded->frames() / 2;
  // "hg" is the kernel's mark for a mapping advised to use huge pages. The leading space makes it
  // match only at the start of a flag.
  EXPECT_NE(vm_flags_at(middle).find(" hg"), std::string::npos) << vm_flags_at(middle);
}

TEST(ResampleLinear, InterpolatesAndRepeatsTheLastFrame) {
  std::vector<StereoFrame> in = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  // At 24000 Hz each output frame advances half a source frame, so the four outputs lie at 0, 0.5,
  // 1 and 1.5. The last has no following frame to blend with and repeats the final one.
  auto out = detail::resample_linear_to_48k(in, 24000);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (StereoFrame{0.0f, 1.0f}));
  EXPECT_EQ(out[1], (StereoFrame{0.5f, 0.5f}));
  EXPECT_EQ(out[2], (StereoFrame{1.0f, 0.0f}));
  EXPECT_EQ(out[3], (StereoFrame{1.0f, 0.0f}));
  // A rate of 0 leaves the frames as they are, just as 48000 does, instead of dividing by it.
  EXPECT_EQ(detail::resample_linear_to_48k(in, 0).size(), 2u);
  EXPECT_EQ(detail::resample_linear_to_48k(in, 48000).size(), 2u);
  EXPECT_TRUE(detail::resample_linear_to_48k({}, 44100).empty());
  // round(3 x 48000 / 96000) = round(1.5) = 2: halves round away from zero.
  EXPECT_EQ(detail::resample_linear_to_48k({{}, {}, {}}, 96000).size(), 2u);
}

TEST(ResampleLinear, StreamingGivesExactlyTheBatchResult) {
  // The rates cover upsampling, downsampling, the pass-through at 48000 and 0, and 47999, where
  // the step is almost one frame. The lengths start at 1, where there is no second frame to
  // interpolate towards.
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 47999u, 48000u, 88200u, 96000u, 192000u, 0u}) {
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, std::size_t{44101}}) {
      const auto left = test::noise(n, 0.5f, static_cast<std::uint32_t>(n + rate));
      std::vector<StereoFrame> frames(n);
      for (std::size_t i = 0; i < n; ++i) frames[i] = StereoFrame{left[i], -left[i]};
      detail::StreamingResampler streaming(rate, n);
      for (const auto& f : frames) streaming.push(f);
      // finish() is called on an rvalue: it uses up the resampler, which takes no more frames
      // afterwards.
      const auto a = std::move(streaming).finish();
      const auto b = detail::resample_linear_to_48k(frames, rate);
      ASSERT_EQ(a.size(), b.size()) << rate << " " << n;
      // Compared exactly, so the streaming code has to compute each position and blend the way the
      // batch code does. A position summed up step by step could drift in the last bits.
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << rate << " " << n << " at " << i;
    }
  }
}

TEST(ResampleLinear, BlocksOfAnySizeGiveTheBatchResult) {
  // The fixed seed gives the same generator sequence on each run, so a failure can be repeated.
  std::mt19937 random(5);
  for (std::uint32_t rate : {11025u, 44100u, 48000u, 96000u, 192000u}) {
    const auto left = test::noise(30011, 0.5f, rate);
    std::vector<StereoFrame> frames(left.size());
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = StereoFrame{left[i], 0.25f - left[i]};
    // Declared far too short, so the output also has to grow on the way.
    detail::StreamingResampler streaming(rate, 100);
    // Block sizes start at 0, so empty pushes are tested too and must change nothing.
    std::uniform_int_distribution<std::size_t> size(0, 3000);
    for (std::size_t done = 0; done < frames.size();) {
      // The last block is cut to what is left, so the loop ends exactly at the end of the source.
      const std::size_t n = std::min(size(random), frames.size() - done);
      streaming.push(frames.data() + done, n);
      done += n;
    }
    const auto a = std::move(streaming).finish();
    const auto b = detail::resample_linear_to_48k(frames, rate);
    ASSERT_EQ(a.size(), b.size()) << rate;
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << rate << " at " << i;
  }
}

}  // namespace
}  // namespace torvex::audio_engine

/*
 * Checks the WAV encoder, parser and streaming float writer by sending samples out to bytes or to
 * disk and reading them back. The in-memory tests pair encode_wav with parse_wav, then patch or
 * cut the encoded bytes to reach the error paths, while a hand-built file covers a header layout
 * with an extension and a padded chunk. The FloatWavWriter tests follow a file from its header
 * with zero sizes, through buffered samples, to the sizes filled in by finalize or by destruction.
 * Files live in a TempDir made by each test, so no state passes between tests.
 */
#include "wav_io/wav_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/signals.h"
#include "support/temp_dir.h"

namespace torvex::wav_io {
namespace {

TEST(WavIo, EveryFormatRoundTripsWithinItsResolution) {
  // Each tolerance is one step of the format: 1/32768 for 16 bits and 1/8388608 for 24. Pcm32 is
  // finer than a float can hold, so 1e-7 leaves room for float rounding near 0.9, where neighbours
  // lie about 6e-8 apart. Float32 must come back exactly.
  const std::pair<SampleFormat, float> cases[] = {{SampleFormat::Pcm16, 1.0f / 32768.0f},
                                                  {SampleFormat::Pcm24, 1.0f / 8388608.0f},
                                                  {SampleFormat::Pcm32, 1e-7f},
                                                  {SampleFormat::Float32, 0.0f}};
  for (auto [format, tolerance] : cases) {
    for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      WavData wav;
      wav.channels = channels;
      wav.format = format;
      wav.samples = test::noise(1000 * channels, 0.9f, 5);
      const auto back = parse_wav(encode_wav(wav));
      ASSERT_TRUE(back.has_value()) << back.error().to_string();
      EXPECT_EQ(back->channels, channels);
      // The rate is not set above, so this also pins 48000 as the default of WavData.
      EXPECT_EQ(back->sample_rate, 48000u);
      EXPECT_EQ(back->format, format);
      ASSERT_EQ(back->samples.size(), wav.samples.size());
      for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        ASSERT_NEAR(back->samples[i], wav.samples[i], tolerance) << i;
      }
    }
  }
}

TEST(WavIo, IntegerFormatsClipAtFullScale) {
  WavData wav;
  wav.channels = 1;
  wav.format = SampleFormat::Pcm16;
  // Signed 16-bit samples run from -32768 to 32767, so the two ends differ: 2.0 clips to
  // 32767/32768, just under 1, while -2.0 clips to exactly -1.
  wav.samples = {2.0f, -2.0f, 1.0f, -1.0f};
  const auto bytes = encode_wav(wav);
  const auto back = parse_wav(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(back->samples[0], 32767.0f / 32768.0f, 1e-9f);
  EXPECT_EQ(back->samples[1], -1.0f);
  EXPECT_EQ(back->samples[3], -1.0f);
}

TEST(WavIo, WritesACanonicalHeader) {
  WavData wav;
  wav.channels = 2;
  wav.format = SampleFormat::Pcm24;
  wav.samples = {0.0f, 0.0f};
  const auto bytes = encode_wav(wav);
  // The 44 bytes are 12 of RIFF header, 24 of fmt chunk and 8 of data chunk header; two 24-bit
  // samples add 2 * 3 = 6.
  ASSERT_EQ(bytes.size(), 44u + 6u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  EXPECT_EQ(bytes[4], 42);  // 36 + 6 data bytes
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(bytes[20], 1);   // PCM
  EXPECT_EQ(bytes[32], 6);   // block align
  EXPECT_EQ(bytes[34], 24);  // bits
}

// Builds a stereo 48 kHz file by hand, because the extended fmt chunk and the extra LIST chunk are
// the input under test. All numbers are little-endian.
std::vector<std::uint8_t> extensible_float_file(const std::vector<float>& samples) {
  std::vector<std::uint8_t> b;
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 4);
  // The RIFF size counts everything after its own eight bytes. With four samples, data is 16 and
  // the size is 4 + 48 + 10 + 8 + 16 = 86. The comma operators keep the writes in order from left
  // to right.
  tag("RIFF"), u32(4 + 8 + 40 + 8 + 2 + 8 + data), tag("WAVE");
  tag("fmt "), u32(40), u16(0xFFFE), u16(2), u32(48000), u32(48000 * 8), u16(8), u16(32);
  // The 22 counts the extension bytes that follow it: 2 for the valid bits, 4 for the channel mask
  // and 16 for the subformat. With the 18 bytes before them they fill the 40 declared for the
  // chunk.
  u16(22), u16(32), u32(3);
  u16(3), u16(0), u32(0x00100000), u32(0xAA000080), u32(0x719B3800);  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
  // The declared size of 1 leaves out the pad byte. A reader that steps by the size alone lands on
  // the pad and misses the data tag one byte later.
  tag("LIST"), u32(1), b.push_back(0), b.push_back(0);                // an odd chunk with its pad byte
  tag("data"), u32(data);
  for (float f : samples) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  return b;
}

TEST(WavIo, ReadsExtensibleFilesAndSkipsOtherChunks) {
  const std::vector<float> samples = {0.25f, -0.5f, 0.75f, -1.0f};
  const auto wav = parse_wav(extensible_float_file(samples));
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  EXPECT_EQ(wav->format, SampleFormat::Float32);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->samples, samples);
}

TEST(WavIo, RejectsBrokenAndUnsupportedFilesWithClearErrors) {
  EXPECT_EQ(parse_wav(std::vector<std::uint8_t>{1, 2, 3}).error().to_string(), "not a WAV file (no RIFF/WAVE header)");
  WavData wav;
  wav.samples = {0.0f, 0.0f};
  auto bytes = encode_wav(wav);
  // Bit depth and block align are changed together, 2 channels * 8 bytes = 16, so the header
  // agrees with itself and the refusal is about the format.
  bytes[34] = 64;  // 64-bit float
  bytes[32] = 16;
  EXPECT_NE(parse_wav(bytes).error().to_string().find("unsupported WAV sample format"), std::string::npos);
  auto no_data = encode_wav(wav);
  // Cutting at 36 keeps the RIFF header and the fmt chunk (12 + 24) and drops the data chunk
  // header along with the samples.
  no_data.resize(36);
  EXPECT_EQ(parse_wav(no_data).error().to_string(), "WAV file has no data chunk");
}

TEST(WavIo, ATruncatedDataChunkKeepsItsWholeFrames) {
  WavData wav;
  wav.format = SampleFormat::Pcm16;
  wav.samples = {0.5f, 0.5f, 0.25f, 0.25f};
  auto bytes = encode_wav(wav);
  // Four 16-bit samples take 8 bytes, and 7 remain although the header still declares 8. A stereo
  // frame needs 4, so one whole frame, or 2 samples, survives.
  bytes.resize(bytes.size() - 1);
  const auto back = parse_wav(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->samples.size(), 2u);
}

TEST(WavIo, WritesAndReadsFiles) {
  test::TempDir dir;
  WavData wav;
  wav.samples = {0.1f, 0.2f};
  ASSERT_TRUE(write_wav(dir / "x.wav", wav).has_value());
  const auto back = read_wav(dir / "x.wav");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->samples, wav.samples);
  const auto missing = read_wav(dir / "missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("missing.wav"), std::string::npos);
}

TEST(FloatWavWriter, WritesTheHeaderAtCreationAndTheSizesAtTheEnd) {
  test::TempDir dir;
  const auto path = dir / "rec.wav";
  auto writer = FloatWavWriter::create_new(path, 2, 44100);
  ASSERT_TRUE(writer) << writer.error().to_string();
  EXPECT_EQ(std::filesystem::file_size(path), 44u) << "the header, sizes 0, before any sample";
  // More samples than the buffer holds, so some reach the file before the end.
  std::vector<float> samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
  for (float s : samples) ASSERT_TRUE(writer->write_sample(s));
  EXPECT_EQ(writer->samples(), samples.size());
  ASSERT_TRUE(writer->finalize());
  // A finalized writer must refuse more samples, since the sizes in the header are already
  // settled.
  EXPECT_FALSE(writer->write_sample(0.0f)) << "closed";
  const auto back = read_wav(path);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->format, SampleFormat::Float32);
  EXPECT_EQ(back->channels, 2);
  EXPECT_EQ(back->sample_rate, 44100u);
  EXPECT_EQ(back->samples, samples);
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 4u * samples.size());
}

TEST(FloatWavWriter, NeverReplacesAFileOrFollowsALink) {
  test::TempDir dir;
  test::write_file(dir / "kept.wav", "someone's file");
  EXPECT_EQ(FloatWavWriter::create_new(dir / "kept.wav", 2, 48000).error().to_string(), "File exists (os error 17)");
  EXPECT_EQ(test::read_file(dir / "kept.wav"), "someone's file");
  // The link's target does not exist, so a plain create would follow the link and make
  // elsewhere.wav.
  std::filesystem::create_symlink(dir / "elsewhere.wav", dir / "link.wav");
  EXPECT_FALSE(FloatWavWriter::create_new(dir / "link.wav", 2, 48000));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.wav")) << "the link's target is not created";
  EXPECT_FALSE(FloatWavWriter::create_new(dir / "no" / "folder.wav", 2, 48000));
}

TEST(FloatWavWriter, ADiscardedWriterCompletesItsFile) {
  test::TempDir dir;
  {
    // The inner scope ends without finalize, so the destructor has to flush the samples and fill
    // in the sizes before read_wav opens the file.
    auto writer = FloatWavWriter::create_new(dir / "dropped.wav", 1, 8000);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->write_sample(0.25f));
  }
  const auto back = read_wav(dir / "dropped.wav");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples, std::vector<float>(10, 0.25f));
}

}  // namespace
}  // namespace torvex::wav_io

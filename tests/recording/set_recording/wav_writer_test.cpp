#include "set_recording/detail/wav_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::set_recording::detail {
namespace {

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares with the golden file; on a mismatch writes <name>.actual beside it.
void expect_golden(const std::vector<std::uint8_t>& actual, const std::string& name) {
  const std::filesystem::path golden = std::filesystem::path(TORVEX_SET_RECORDING_GOLDEN_DIR) / name;
  const auto expected = bytes_of(golden);
  if (expected != actual) {
    std::ofstream out(golden.string() + ".actual", std::ios::binary);
    out.write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size()));
    ADD_FAILURE() << "header differs from " << golden << "; wrote " << golden.string() << ".actual";
  }
}

TEST(Wav24Writer, HeaderIsExtensible24Bit48kWithSizesPatchedAtFinish) {
  test::TempDir dir;
  const auto path = dir / "set.wav.partial";
  auto w = Wav24Writer::create(path);
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(bytes_of(path).size(), 0u);  // header still in the 8192-byte buffer
  const std::vector<float> frames = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -0.25f};
  ASSERT_TRUE(w->write_frames(frames));
  ASSERT_TRUE(w->finish());
  const auto bytes = bytes_of(path);
  ASSERT_EQ(bytes.size(), kHeaderBytes + 18);
  expect_golden(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kHeaderBytes), "wav24_header_3_frames.bin");
  // Samples: clamp, x 8388607, truncate toward zero, little-endian 24-bit.
  const std::vector<std::uint8_t> samples(bytes.begin() + kHeaderBytes, bytes.end());
  EXPECT_EQ(samples, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0x3F,
                                                0xFF, 0xFF, 0x7F, 0x01, 0x00, 0xE0}));
  auto read = wav_io::read_wav(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->sample_rate, 48000u);
  EXPECT_EQ(read->channels, 2);
  EXPECT_EQ(read->format, wav_io::SampleFormat::Pcm24);
  EXPECT_EQ(read->frames(), 3u);
}

TEST(Wav24Writer, DroppedWriterStillCompletesTheHeader) {
  test::TempDir dir;
  const auto path = dir / "x.wav";
  {
    auto w = Wav24Writer::create(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_frames(std::vector<float>(96, 0.1f)));
  }
  auto read = wav_io::read_wav(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->frames(), 48u);
}

TEST(Wav24Writer, CreateInAMissingFolderFailsWithTheOsText) {
  test::TempDir dir;
  auto w = Wav24Writer::create(dir / "missing" / "x.wav");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvex::set_recording::detail

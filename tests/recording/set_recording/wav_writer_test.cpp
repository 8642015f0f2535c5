/*
 * Checks a 24-bit stereo WAV writer and the repair of recordings that were cut short, judging both
 * by the bytes left on disk. The writer tests run create and write_frames, then sync_header,
 * finish or plain destruction, and compare the file with a golden header, hand-worked samples or
 * what wav_io reads back. The repair tests build file contents in memory, run repair_wav24 on an
 * open descriptor, and check the returned frame count or error together with the file itself.
 */
#include "set_recording/detail/wav_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "support/build_files.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::set_recording::detail {
namespace {

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  // A file that can't be opened yields an empty vector, so a missing golden file shows up as a
  // mismatch and its .actual is written.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares with the golden file; on a mismatch writes <name>.actual beside it.
void expect_golden(const std::vector<std::uint8_t>& actual, const std::string& name) {
  const std::filesystem::path golden =
      std::filesystem::path(torvex::test::build_file(TORVEX_SET_RECORDING_GOLDEN_DIR)) / name;
  const auto expected = bytes_of(golden);
  if (expected != actual) {
    std::ofstream out(golden.string() + ".actual", std::ios::binary);
    out.write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size()));
    // Not fatal, so the calling test still goes on to check its samples.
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
  // Six floats are three stereo frames; at 3 bytes a sample that is 18 bytes.
  ASSERT_EQ(bytes.size(), kHeaderBytes + 18);
  expect_golden(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kHeaderBytes), "wav24_header_3_frames.bin");
  // Samples: clamp, x 8388607, truncate toward zero, little-endian 24-bit.
  const std::vector<std::uint8_t> samples(bytes.begin() + kHeaderBytes, bytes.end());
  // 0.5 gives 4194303.5, cut to 0x3FFFFF; -1.0 gives -8388607, which is 0x800001 and not the
  // lowest 24-bit value; 2.0 is clamped to 1.0; -0.25 gives -2097151.75, cut to 0xE00001.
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
    // 96 floats are 48 frames. The closing brace destroys the writer without a finish call, so the
    // sizes read below come from its destructor.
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

TEST(Wav24Writer, SyncHeaderLeavesTheGrowingFileReadable) {
  test::TempDir dir;
  const auto path = dir / "set.wav.partial";
  auto w = Wav24Writer::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_frames(std::vector<float>(2 * 480, 0.25f)));
  ASSERT_TRUE(w->sync_header());
  auto read = wav_io::read_wav(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->frames(), 480u);
  // Buffered frames are not counted until the next sync.
  ASSERT_TRUE(w->write_frames(std::vector<float>(2 * 480, 0.25f)));
  read = wav_io::read_wav(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->frames(), 480u);
  ASSERT_TRUE(w->sync_header());
  ASSERT_TRUE(w->write_frames(std::vector<float>(2 * 480, 0.25f)));
  ASSERT_TRUE(w->finish());
  read = wav_io::read_wav(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->frames(), 1440u);
}

class RepairWav24 : public ::testing::Test {
 protected:
  foundation::Result<std::uint64_t> repair(const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the descriptor
    // opened next sees all the bytes.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    auto r = repair_wav24(fd);
    ::close(fd);
    return r;
  }
  // Must stay declared before path_, whose initializer uses it.
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "x.wav.partial";
};

TEST_F(RepairWav24, StaleSizesAreTakenFromTheFileAndAPartFrameIsCut) {
  // The argument counts sample bytes, so this header claims 100 frames while the file below holds
  // 1000 frames and 5 bytes of another.
  auto bytes = wav24_header(600);  // as synced a while before the process died
  bytes.resize(kHeaderBytes + 6 * 1000 + 5, 0x11);
  auto frames = repair(bytes);
  ASSERT_TRUE(frames) << frames.error().to_string();
  EXPECT_EQ(*frames, 1000u);
  EXPECT_EQ(bytes_of(path_).size(), kHeaderBytes + 6000);
  auto read = wav_io::read_wav(path_);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->frames(), 1000u);
}

TEST_F(RepairWav24, AFinishedFileWithAChunkAfterItsSamplesIsLeftAsItIs) {
  auto bytes = wav24_header(60);
  bytes.resize(kHeaderBytes + 60, 0x22);
  const std::uint8_t tag[] = {'I', 'D', '3', ' ', 4, 0, 0, 0, 1, 2, 3, 4};
  bytes.insert(bytes.end(), tag, tag + sizeof tag);
  // The RIFF size at offset 4 leaves out the first 8 bytes of the file. Writing its low byte is
  // enough only while the total stays this small.
  bytes[4] = static_cast<std::uint8_t>(bytes.size() - 8);
  auto frames = repair(bytes);
  ASSERT_TRUE(frames) << frames.error().to_string();
  EXPECT_EQ(*frames, 10u);
  EXPECT_EQ(bytes_of(path_), bytes);
}

TEST_F(RepairWav24, AFileKilledBeforeItsHeaderBecomesAnEmptyWav) {
  auto frames = repair({});
  ASSERT_TRUE(frames) << frames.error().to_string();
  EXPECT_EQ(*frames, 0u);
  EXPECT_EQ(bytes_of(path_), wav24_header(0));
}

TEST_F(RepairWav24, AnotherFileIsRefusedAndLeftAlone) {
  std::vector<std::uint8_t> bytes(200, 'x');
  auto frames = repair(bytes);
  // The descriptor is open for writing, so the refusal has to come before the first change to the
  // file.
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error().to_string(), "not a 24-bit set recording");
  EXPECT_EQ(bytes_of(path_), bytes);
}

}  // namespace
}  // namespace torvex::set_recording::detail

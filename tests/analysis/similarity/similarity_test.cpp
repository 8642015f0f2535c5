/*
 * Covers the ways two tracks are compared: a digest of the decoded audio, the share of equal bits
 * in two fingerprints, text similarity of the metadata, and closeness of duration, bitrate and
 * sample rate. The audio digest is checked against a separate computation here and against ffmpeg,
 * then shown to ignore file name, tags and container. The fingerprint tests fix both the scoring
 * and how strictly Base64 is read. The score tests spell out their weights in the expected values,
 * so a changed weight or threshold shows up as a failing row.
 */
#include "similarity/similarity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "foundation/sha256.h"
#include "process_runner/process_runner.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "support/tracks.h"

namespace torvex::similarity {
namespace {

// SHA-256 of zero bytes, expected for a file that decodes to no samples.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<float> tone(std::size_t frames, int channels) {
  std::vector<float> out;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // Channel c runs at c + 1 times the base frequency, so the channels differ and swapping or
      // mixing them would change the digest. Samples are interleaved, one frame after another.
      out.push_back(0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(f) * (c + 1))));
    }
  }
  return out;
}

// The bytes are taken by shifting, lowest first, so the order does not depend on the machine. For
// example, 1.0f has the bits 0x3F800000 and is fed as 00 00 80 3F.
std::string le_digest(const std::vector<float>& samples) {
  foundation::Sha256 digest;
  for (const float s : samples) {
    const auto bits = std::bit_cast<std::uint32_t>(s);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                   static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    digest.update(bytes);
  }
  return digest.finish_hex();
}

std::string hash_of(const std::filesystem::path& path) {
  const auto h = calculate_audio_hash(path);
  // A failure is recorded but the test goes on with an empty string, which cannot equal a real
  // 64-digit digest.
  EXPECT_TRUE(h) << path << ": " << (h ? "" : h.error().to_string());
  return h ? *h : std::string();
}

TEST(AudioHash, IsTheDigestOfTheDecodedSamplesAsLittleEndianFloats) {
  test::TempDir dir;
  const auto samples = tone(10000, 1);
  // Float32 storage brings back exactly the generated samples. A format with fewer bits would
  // round them, and the digest would no longer match the one made from memory.
  test::write_wav(dir / "mono.wav", samples, 1, 44100, test::WavFormat::Float32);
  EXPECT_EQ(hash_of(dir / "mono.wav"), le_digest(samples));

  test::write_wav(dir / "empty.wav", {}, 2, 44100, test::WavFormat::Float32);
  EXPECT_EQ(hash_of(dir / "empty.wav"), kEmptyDigest) << "no decoded block is the digest of no data";
}

TEST(AudioHash, FollowsTheAudioStreamNotTheContainerTagsOrName) {
  test::TempDir dir;
  const auto samples = tone(44100, 2);
  test::write_wav(dir / "a.wav", samples, 2, 44100);
  ASSERT_TRUE(test::encode_flac(dir / "a.wav", dir / "a.flac"));
  const std::string reference = hash_of(dir / "a.flac");
  // Stops the test if the reference is the empty string that hash_of gives on failure, before
  // anything is compared with it.
  ASSERT_EQ(reference.size(), 64u);

  std::filesystem::copy_file(dir / "a.flac", dir / "renamed.flac");
  std::filesystem::copy_file(dir / "a.flac", dir / "tagged.flac");
  // The tags are written into the copy, so its bytes differ from a.flac while the audio stream
  // stays the same.
  ASSERT_TRUE(test::run_tool("/usr/bin/metaflac",
                             {"--set-tag=TITLE=Other", "--set-tag=GENRE=House", (dir / "tagged.flac").string()}));
  const auto jpeg = test::test_jpeg(16, 16);
  test::write_file(dir / "cover.jpg", std::string(jpeg.begin(), jpeg.end()));
  // The same stream in another container, behind a picture stream: the
  // picture is never the track hashed.
  ASSERT_TRUE(test::run_tool("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", (dir / "cover.jpg").string(), "-i",
                                                 (dir / "a.flac").string(), "-map", "0:v", "-map", "1:a", "-c:v",
                                                 "mjpeg", "-c:a", "copy", (dir / "picture_first.mkv").string()}));
  for (const char* name : {"renamed.flac", "tagged.flac", "picture_first.mkv"}) {
    EXPECT_EQ(hash_of(dir / name), reference) << name;
  }

  auto changed = samples;
  // Index 777 is the right channel of frame 388. The step of 1/1024 equals 32 steps of 1/32768, so
  // it is not lost even when samples are rounded to 16 bits.
  changed[777] += 1.0f / 1024.0f;
  test::write_wav(dir / "changed.wav", changed, 2, 44100);
  ASSERT_TRUE(test::encode_flac(dir / "changed.wav", dir / "changed.flac"));
  EXPECT_NE(hash_of(dir / "changed.flac"), reference) << "one changed sample";
}

TEST(AudioHash, NamesTheStepThatFailed) {
  test::TempDir dir;
  test::write_file(dir / "notes.txt", "not audio at all, just some words\n");
  const auto jpeg = test::test_jpeg(16, 16);
  test::write_file(dir / "cover.jpg", std::string(jpeg.begin(), jpeg.end()));
  // A valid container with a picture stream and no audio, so opening and format detection succeed
  // and only the choice of a track can fail.
  ASSERT_TRUE(test::run_tool("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", (dir / "cover.jpg").string(), "-c:v",
                                                 "mjpeg", (dir / "video_only.mkv").string()}));
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  // Each row gets one step further than the row before: opening the file, recognising its format,
  // finding an audio track.
  const Case cases[] = {
      {dir / "missing.wav", "Failed to open audio file"},
      {dir / "notes.txt", "Unsupported format"},
      {dir / "video_only.mkv", "No audio track found"},
  };
  for (const auto& c : cases) {
    const auto h = calculate_audio_hash(c.path);
    ASSERT_FALSE(h) << c.path;
    EXPECT_EQ(h.error().message(), c.message) << h.error().to_string();
  }
}

// ffmpeg's hash muxer as the reference reader: for a mono file the planar
// layout is the interleaved one, so the digest is that of ffmpeg's decoded
// 32-bit float samples.
TEST(AudioHash, MatchesFfmpegsHashMuxerOnAMonoFile) {
  test::TempDir dir;
  test::write_wav(dir / "mono.wav", tone(3 * 44100, 1), 1, 44100);
  ASSERT_TRUE(test::encode_flac(dir / "mono.wav", dir / "mono.flac"));
  process_runner::Command c;
  c.program = "/usr/bin/ffmpeg";
  // pcm_f32le makes ffmpeg hand 32-bit little-endian floats to the hash muxer, the same bytes that
  // le_digest builds.
  c.arguments = {"-hide_banner", "-loglevel", "error",  "-i",        (dir / "mono.flac").string(),
                 "-map",         "0:a",       "-c:a",   "pcm_f32le", "-f",
                 "hash",         "-hash",     "sha256", "-"};
  c.standard_output.capture = true;
  c.standard_error.capture = true;
  const auto r = process_runner::run(c);
  ASSERT_TRUE(r && r->success()) << (r ? r->standard_error : r.error().to_string());
  std::string reference = r->standard_output;
  while (!reference.empty() && (reference.back() == '\n' || reference.back() == '\r')) reference.pop_back();
  // The muxer prints the algorithm name in front of the digest and ends the line, so the line end
  // is stripped above and the prefix is added here.
  EXPECT_EQ("SHA256=" + hash_of(dir / "mono.flac"), reference);
}

TEST(FingerprintSimilarity, CountsEqualBitsOverTheLongerFingerprint) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  // "AAAA" is three zero bytes and "AA==" is one, so 8 bits agree out of the longer 24, in either
  // argument order. "Dw==" is 0x0F, which shares its upper 4 bits with 0x00 and gives 4 / 8 = 0.5.
  // An empty side scores 0.
  for (const Case& c : {Case{"AAAA", "AAAA", 1.0}, Case{"AAAA", "////", 0.0}, Case{"AAAA", "AA==", 8.0 / 24.0},
                        Case{"AA==", "AAAA", 8.0 / 24.0}, Case{"", "AAAA", 0.0}, Case{"AAAA", "", 0.0},
                        Case{"/w==", "AA==", 0.0}, Case{"Dw==", "AA==", 0.5}, Case{"+/+/", "+/+/", 1.0}}) {
    const auto r = calculate_fingerprint_similarity(c.a, c.b);
    ASSERT_TRUE(r) << c.a << " / " << c.b << ": " << r.error().to_string();
    EXPECT_DOUBLE_EQ(*r, c.expected) << c.a << " / " << c.b;
  }
}

TEST(FingerprintSimilarity, ReadsOnlyStrictStandardBase64) {
  struct Case {
    const char* text;
    const char* cause;
  };
  // The URL-safe characters '-' (45) and '_' (95) are refused, as are blanks, missing padding and
  // misplaced '=' (61). In "AB==" the one byte uses 6 bits of A and 2 of B; B is 000001, so its 4
  // spare bits are not zero and the text is refused.
  for (const Case& c :
       {Case{"AA-A", "Invalid symbol 45, offset 2"}, Case{"AA_A", "Invalid symbol 95, offset 2"},
        Case{"AA", "Invalid input length 2"}, Case{"AAA", "Invalid input length 3"},
        Case{"A===", "Invalid symbol 61, offset 1"}, Case{"AA=A", "Invalid symbol 61, offset 2"},
        Case{"AAAA====", "Invalid symbol 61, offset 4"}, Case{"AB==", "Invalid last symbol 66, offset 1"},
        Case{"AA A", "Invalid symbol 32, offset 2"}}) {
    const auto first = calculate_fingerprint_similarity(c.text, "AAAA");
    ASSERT_FALSE(first) << c.text;
    // to_string() joins the message and its cause with a colon, while message() below gives the
    // first part alone. Each bad text is tried on both sides because the message says which
    // argument failed.
    EXPECT_EQ(first.error().to_string(), std::string("Failed to decode first fingerprint: ") + c.cause);
    const auto second = calculate_fingerprint_similarity("AAAA", c.text);
    ASSERT_FALSE(second) << c.text;
    EXPECT_EQ(second.error().message(), "Failed to decode second fingerprint");
  }
  // "/+8=" holds the values 63, 62 and 60, in bits 111111 111110 111100: two bytes, ff and ef, and
  // two spare zero bits.
  const auto bytes = decode_base64("TWFu/+8=");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'M', 'a', 'n', 0xff, 0xef}));
}

TEST(MetadataSimilarity, WeighsTitleAndArtistOverAlbum) {
  auto a = test::minimal_track("/a.flac", "Song");
  auto b = test::minimal_track("/b.flac", " song ");
  // Blanks at the ends and letter case do not count, so "Song" and " song " are a full match.
  EXPECT_EQ(calculate_metadata_similarity(a, b), (MetadataSimilarity{1.0, 1.0, 1.0, 1.0}));
  // One of four letters differs, which gives 1 - 1/4 = 0.75. An empty album against a filled one
  // scores 0, so the total is 0.30 + 0.40 = 0.70.
  b.title = "Sing";
  b.album = "";
  const auto s = calculate_metadata_similarity(a, b);
  EXPECT_DOUBLE_EQ(s.title_similarity, 0.75);
  EXPECT_DOUBLE_EQ(s.album_similarity, 0.0);
  EXPECT_DOUBLE_EQ(s.overall_similarity, 0.4 * 0.75 + 0.4 * 1.0);
}

TEST(AudioCharacteristics, ScoresDurationThenBitrateAndSampleRateWhenBothHaveThem) {
  struct Case {
    double da, db;
    // An empty value on either side takes that measure out of the score altogether; it does not
    // count as a mismatch.
    std::optional<std::int32_t> bitrate_a, bitrate_b, rate_a, rate_b;
    double expected;
  };
  // Duration weighs 0.5, bitrate and sample rate 0.25 each, and the sum is divided by the weights
  // that took part. With bitrates 160 and 320 and no sample rates this is (0.5 + 0.25 * 0.5) /
  // 0.75, about 0.83. The duration score is 0.8 at 2 s apart and then loses 0.2 per second: 3.5 s
  // gives 0.5 and 5 s gives 0.2. Beyond that it falls by 1/60 per second, so 6 s gives 0.1 and 12
  // s gives 0.
  for (const Case& c : {
           Case{180, 182, 320, 320, 44100, 44100, (0.5 * 0.8 + 0.25 + 0.25) / 1.0},
           Case{180, 182, {}, 320, 44100, {}, 0.8},
           Case{180, 180, 160, 320, {}, {}, (0.5 + 0.25 * 0.5) / 0.75},
           Case{180, 180, {}, {}, 48000, 44100, (0.5 + 0.25 * 44100.0 / 48000.0) / 0.75},
           Case{180, 183.5, {}, {}, {}, {}, 0.8 - 0.2 * 1.5},
           Case{180, 185, {}, {}, {}, {}, 0.8 - 0.2 * 3.0},
           Case{180, 186, {}, {}, {}, {}, 0.2 - 6.0 / 60.0},
           Case{180, 192, {}, {}, {}, {}, 0.0},
           Case{180, 300, {}, {}, {}, {}, 0.0},
       }) {
    auto a = test::minimal_track("/a.flac");
    auto b = test::minimal_track("/b.flac");
    a.duration = c.da;
    b.duration = c.db;
    a.bitrate = c.bitrate_a;
    b.bitrate = c.bitrate_b;
    a.sample_rate = c.rate_a;
    b.sample_rate = c.rate_b;
    EXPECT_NEAR(calculate_audio_characteristics_similarity(a, b), c.expected, 1e-12) << c.da << " / " << c.db;
  }
}

}  // namespace
}  // namespace torvex::similarity

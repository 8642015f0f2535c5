/*
 * Exercises the album art cache, with a temporary folder for each test that needs files. Pictures
 * are embedded in generated WAV files, extracted with their type, size and hash, scaled to three
 * thumbnails and stored; lookup and delete then find the stored files by hash. The remaining tests
 * cover image decoding limits and the JSON text of the result types.
 */
#include "album_art/album_art.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <cstring>

#include "foundation/json.h"
#include "foundation/sha256.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::album_art {
namespace {

namespace fs = std::filesystem;
using torvex::test::TempDir;

// A w x h picture with a colour gradient, encoded as JPEG or PNG.
std::vector<std::uint8_t> picture(int w, int h, bool png = false, std::uint8_t tint = 0) {
  const auto bytes = torvex::test::test_picture(w, h, png, tint);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A picture to embed. The stated type need not fit the bytes, which lets a test label a PNG as
// something else.
struct Pic {
  std::vector<std::uint8_t> bytes;
  std::string mime;  // empty: none stated
};

// A WAV file whose ID3v2 tag carries the given pictures, in order.
fs::path tagged_wav(const TempDir& dir, const std::string& name, const std::vector<Pic>& pics) {
  const fs::path path = dir / name;
  // The tag is added to an existing file, so a valid WAV has to be on disk before TagLib opens it.
  // A tenth of a second of silence keeps it small.
  torvex::test::write_tone_wav(path, 0.1, 48000, 2, /*silent=*/true);
  TagLib::RIFF::WAV::File file(path.c_str());
  for (const auto& pic : pics) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;  // owned by the tag once added
    frame->setMimeType(pic.mime);
    // All pictures get the same role, so only their order in the tag can decide which one is
    // extracted.
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(pic.bytes.data()),
                                         static_cast<unsigned int>(pic.bytes.size())));
    file.ID3v2Tag()->addFrame(frame);
  }
  // A fatal ASSERT needs a function that returns void; this one returns the path, so a failed save
  // is only recorded and the test goes on.
  EXPECT_TRUE(file.save());
  return path;
}

// Gives each test its own folder and a manager created on it. The fatal check in SetUp keeps a
// test body from running with an empty manager_.
class AlbumArtManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = AlbumArtManager::create(dir_.path());
    ASSERT_TRUE(m) << m.error().to_string();
    manager_.emplace(std::move(m).value());
  }
  const AlbumArtManager& manager() const { return *manager_; }

  TempDir dir_;
  // Optional because creation can fail and happens only in SetUp. Declared after dir_, so it is
  // destroyed first.
  std::optional<AlbumArtManager> manager_;
};

TEST_F(AlbumArtManagerTest, CreatesTheCacheFolders) {
  for (const char* sub : {"album_art", "album_art/originals", "album_art/thumbs/small", "album_art/thumbs/medium",
                          "album_art/thumbs/large"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / sub)) << sub;
  }
}

TEST_F(AlbumArtManagerTest, ExtractsTheFirstOfTwoPicturesWithItsSizeAndHash) {
  const auto first = picture(40, 20);
  const auto second = picture(10, 10, true);
  // The two pictures differ in format, size and bytes, so taking the second, or mixing fields of
  // both, would show in the checks below.
  const auto path = tagged_wav(dir_, "two.wav", {{first, "image/jpeg"}, {second, "image/png"}});
  auto art = manager().extract_album_art(path);
  ASSERT_TRUE(art) << art.error().to_string();
  EXPECT_EQ(art->data, first);
  EXPECT_EQ(art->mime_type, "image/jpeg");
  EXPECT_EQ(art->width, 40u);
  EXPECT_EQ(art->height, 20u);
  // The hash covers the encoded bytes as embedded, not the decoded pixels. A SHA-256 digest is 32
  // bytes, hence 64 hex digits.
  EXPECT_EQ(art->hash, foundation::sha256_hex(first));
  EXPECT_EQ(art->hash.size(), 64u);
}

TEST_F(AlbumArtManagerTest, TheStatedTypeDecidesTheOriginalsExtension) {
  struct Case {
    std::string mime;
    bool png;
    std::string expected_mime;
    std::string ext;
  };
  const Case cases[] = {
      {"", false, "image/jpeg", ".jpg"},
      {"image/png", true, "image/png", ".png"},
      // A type the cache does not know keeps its bytes but gets "jpg".
      {"image/gif", true, "image/gif", ".jpg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The tint (0, 40, 80) gives each case its own bytes and so its own hash. Without it the two
    // PNG cases would be the same picture, and the "image/gif" case would meet files already
    // cached by the one before.
    const auto bytes = picture(16, 16, c.png, static_cast<std::uint8_t>(n * 40));
    const auto path = tagged_wav(dir_, "t" + std::to_string(n++) + ".wav", {{bytes, c.mime}});
    auto art = manager().extract_album_art(path);
    ASSERT_TRUE(art) << art.error().to_string();
    EXPECT_EQ(art->mime_type, c.expected_mime);
    auto cached = manager().cache_album_art(*art);
    ASSERT_TRUE(cached) << cached.error().to_string();
    EXPECT_EQ(cached->original_path.extension(), c.ext);
    EXPECT_EQ(torvex::test::read_file(cached->original_path), std::string(bytes.begin(), bytes.end()));
  }
}

TEST_F(AlbumArtManagerTest, ExtractionFailuresNameTheStep) {
  const auto no_art = tagged_wav(dir_, "plain.wav", {});
  EXPECT_EQ(manager().extract_album_art(no_art).error().to_string(), "No album art found in file");

  // The tag itself is sound and only the picture in it is junk, so extraction gets as far as
  // decoding before it fails.
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  const auto bad = tagged_wav(dir_, "bad.wav", {{junk, "image/jpeg"}});
  auto r = manager().extract_album_art(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to decode album art image");

  auto missing = manager().extract_album_art(dir_ / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open audio file");

  // This file exists but its content cannot be parsed, so the message differs from that for the
  // missing file above.
  torvex::test::write_file(dir_ / "damaged.flac", "this is no flac stream at all");
  auto damaged = manager().extract_album_art(dir_ / "damaged.flac");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "Failed to read audio file");
}

TEST_F(AlbumArtManagerTest, ThumbnailsHaveTheLongerSideOfTheirSize) {
  struct Case {
    int w, h;
    std::pair<int, int> small, medium, large;
  };
  // The longer side becomes 64, 256 or 512 and the other follows in proportion: 1000 x 500 gives
  // 64 x 32. Small sources are enlarged, so 300 x 300 still yields a 512 x 512 large thumbnail.
  const Case cases[] = {
      {1000, 500, {64, 32}, {256, 128}, {512, 256}},
      {300, 300, {64, 64}, {256, 256}, {512, 512}},
      {500, 1000, {32, 64}, {128, 256}, {256, 512}},
  };
  for (const auto& c : cases) {
    AlbumArt art;
    // Only the bytes are filled in: generating thumbnails must not depend on the width, height,
    // type or hash fields.
    art.data = picture(c.w, c.h);
    auto thumbs = manager().generate_thumbnails(art);
    ASSERT_TRUE(thumbs) << thumbs.error().to_string();
    for (auto [bytes, expected] : {std::pair{&thumbs->small, c.small}, std::pair{&thumbs->medium, c.medium},
                                   std::pair{&thumbs->large, c.large}}) {
      auto decoded = decode_image(*bytes);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(static_cast<int>(decoded->width), expected.first) << c.w << "x" << c.h;
      EXPECT_EQ(static_cast<int>(decoded->height), expected.second) << c.w << "x" << c.h;
      // JPEG, starting with SOI.
      ASSERT_GE(bytes->size(), 2u);
      EXPECT_EQ((*bytes)[0], 0xFF);
      EXPECT_EQ((*bytes)[1], 0xD8);
    }
  }
}

TEST_F(AlbumArtManagerTest, ResizingKeepsTheColoursOfTheSource) {
  DecodedImage red{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
  // A pixel is three bytes in the order red, green, blue, so steps of 3 set red alone and every
  // pixel becomes (200, 0, 0).
  for (std::size_t i = 0; i < red.rgb.size(); i += 3) red.rgb[i] = 200;
  auto jpeg = AlbumArtManager::resize_and_encode(red, 64);
  ASSERT_TRUE(jpeg);
  auto back = decode_image(*jpeg);
  ASSERT_TRUE(back);
  const auto& px = back->rgb;
  // Reads the pixel at column 32, row 32 of the 64 x 64 result, which starts at byte (32 * 64 +
  // 32) * 3 = 6240. JPEG is lossy, so the values may be off by up to 6; swapped channels would be
  // far outside that.
  EXPECT_NEAR(px[(32 * 64 + 32) * 3 + 0], 200, 6);
  EXPECT_NEAR(px[(32 * 64 + 32) * 3 + 1], 0, 6);
}

TEST_F(AlbumArtManagerTest, CachingTwiceWritesNothingUnlessAThumbnailWentMissing) {
  const auto path = tagged_wav(dir_, "a.wav", {{picture(100, 50), "image/jpeg"}});
  const auto art = *manager().extract_album_art(path);
  const auto first = *manager().cache_album_art(art);
  const auto stamp = fs::last_write_time(first.original_path);
  // Mark the original so that a rewrite would show.
  torvex::test::write_file(first.original_path, "marker");
  const auto second = *manager().cache_album_art(art);
  EXPECT_EQ(second, first);
  EXPECT_EQ(torvex::test::read_file(first.original_path), "marker");

  // A single missing thumbnail makes the entry incomplete, and caching then writes the original
  // again as well, which is why the marker disappears.
  fs::remove(first.thumbnail_medium);
  ASSERT_TRUE(manager().cache_album_art(art));
  EXPECT_NE(torvex::test::read_file(first.original_path), "marker");
  EXPECT_TRUE(fs::exists(first.thumbnail_medium));
  (void)stamp;
}

TEST_F(AlbumArtManagerTest, LookupCensusAndDelete) {
  std::vector<CachedArt> cached;
  for (int i = 0; i < 2; ++i) {
    AlbumArt art;
    // Width and tint differ between the rounds, so the hashes differ and the cache holds two
    // separate entries.
    art.data = picture(30 + i, 30, false, static_cast<std::uint8_t>(i * 100));
    art.mime_type = "image/jpeg";
    art.hash = foundation::sha256_hex(art.data);
    cached.push_back(*manager().cache_album_art(art));
  }
  EXPECT_EQ(manager().get_cached_art_by_hash(cached[0].hash), cached[0]);
  // Sixty-four times "a" has the form of a digest but belongs to no entry, so this tests an
  // unknown hash and not a malformed one.
  EXPECT_EQ(manager().get_cached_art_by_hash(std::string(64, 'a')), std::nullopt);

  const auto stats = *manager().get_cache_stats();
  EXPECT_EQ(stats.total_images, 2u);
  EXPECT_GT(stats.original_size, 0u);
  EXPECT_GT(stats.thumbnail_size, 0u);
  EXPECT_EQ(stats.total_size, stats.original_size + stats.thumbnail_size);

  // Added up before the delete, since the files cannot be measured afterwards. The delete must
  // report exactly these bytes: the original and its three thumbnails.
  const auto expected = fs::file_size(cached[0].original_path) + fs::file_size(cached[0].thumbnail_small) +
                        fs::file_size(cached[0].thumbnail_medium) + fs::file_size(cached[0].thumbnail_large);
  EXPECT_EQ(*manager().delete_cached_art(cached[0].hash), expected);
  EXPECT_FALSE(fs::exists(cached[0].original_path));
  EXPECT_EQ(manager().get_cached_art_by_hash(cached[0].hash), std::nullopt);
  // Deleting an entry that is already gone is no error; it just frees 0 bytes.
  EXPECT_EQ(*manager().delete_cached_art(cached[0].hash), 0u);
  EXPECT_EQ(manager().get_cache_stats()->total_images, 1u);
}

TEST_F(AlbumArtManagerTest, AHashThatIsNotADigestNeverReachesOutsideTheCache) {
  torvex::test::write_file(dir_ / "victim.jpg", "keep me");
  fs::create_directories(dir_ / "thumbs" / "small");
  // Joined to album_art/originals with ".jpg" added, "../../victim" would name the victim file
  // written above. Such strings are treated as unknown hashes: lookup finds nothing and delete
  // frees 0 bytes, without an error.
  for (const char* hash : {"../../victim", "..", "", "a/b"}) {
    EXPECT_EQ(manager().get_cached_art_by_hash(hash), std::nullopt) << hash;
    EXPECT_EQ(*manager().delete_cached_art(hash), 0u) << hash;
  }
  EXPECT_EQ(torvex::test::read_file(dir_ / "victim.jpg"), "keep me");
}

TEST(CachedArtJson, WritesItsKeysInOrder) {
  CachedArt c{"/o/h.jpg", "/s/h.jpg", "/m/h.jpg", "/l/h.jpg", "h"};
  EXPECT_EQ(foundation::to_json_text(c),
            R"({"original_path":"/o/h.jpg","thumbnail_small":"/s/h.jpg","thumbnail_medium":"/m/h.jpg",)"
            R"("thumbnail_large":"/l/h.jpg","hash":"h"})");
  EXPECT_EQ(foundation::to_json_text(CleanupStats{3, 1024}), R"({"files_removed":3,"space_freed":1024})");
  // A path on Linux may hold bytes that are not UTF-8; the lone \xFF comes out as U+FFFD so that
  // the result is valid text.
  EXPECT_EQ(art_to_asset_url(fs::path("/art/b\xFF.jpg")), "/art/b\xEF\xBF\xBD.jpg");
}

TEST(DecodeImage, RefusesJunkAndAbsurdSizes) {
  EXPECT_FALSE(decode_image(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(decode_image({}));
  // A PNG header claiming 10000 x 10000 pixels (300 MB once decoded).
  auto png = picture(4, 4, true);
  // Overwrites four bytes with the number, highest byte first, as PNG stores it: 10000 becomes 00
  // 00 27 10.
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // In a PNG the 8-byte signature and the first chunk's length and type fill bytes 0 to 15, so the
  // width is at 16 and the height at 20. The pixel data remains that of a 4 x 4 picture, so the
  // refusal has to rest on the size the header claims.
  be32(16, 10000);
  be32(20, 10000);
  auto r = decode_image(png);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "image too large");
}

}  // namespace
}  // namespace torvex::album_art

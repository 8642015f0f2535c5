// The artwork commands on a library in a private data folder, with tracks
// whose files carry a cover made here.

#include "album_art_commands/album_art_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "database/database.h"
#include "support/audio_files.h"
#include "shell_library.h"
#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::album_art_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Each test runs on its own shell and library. The commands find the artwork manager in the
// shell's state registry, so SetUp has to open the database, build the manager on it and register
// it before a test calls a command.
class AlbumArtCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_shell_library(shell_);
    ASSERT_TRUE(db_);
    auto state = init_album_art_manager(shell_.data_dir(), std::make_shared<webshell::SharedDatabaseHandle>(*db_));
    ASSERT_TRUE(state) << state.error();
    shell_.handle().states().put(*state);
    const fs::path cover = shell_.temp() / "cover.jpg";
    const auto jpeg = test::test_jpeg(300, 200);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ffmpeg reads it.
    std::ofstream(cover, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                  static_cast<std::streamsize>(jpeg.size()));
    test::write_tone_wav(shell_.temp() / "tone.wav", 0.5);
    cover_ = cover;
  }
  // Encodes the shared tone under the given name and inserts a track for it. An empty cover path
  // asks for a file without a picture.
  std::int64_t add(const std::string& name, bool with_cover) {
    const fs::path file = shell_.temp() / name;
    EXPECT_TRUE(test::encode_with_ffmpeg(shell_.temp() / "tone.wav", file, {}, with_cover ? cover_ : fs::path()));
    return *db_->insert_track(test::minimal_track(file.string(), name));
  }

  test::TestShell shell_;
  std::optional<database::Database> db_;
  fs::path cover_;
};

TEST_F(AlbumArtCommands, OnePictureIsStoredOnceAndCountedPerTrack) {
  // The library is still empty here, so the run has nothing to count.
  EXPECT_EQ(cache_library_art(shell_)->dump(), R"({"current":0,"total":0,"cached":0,"skipped":0,"errors":0})");
  const auto a = add("a.mp3", true);
  const auto b = add("b.mp3", true);
  const auto plain = add("plain.mp3", false);
  ::testing::internal::CaptureStderr();
  const auto progress = *cache_library_art(shell_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a track without a picture prints nothing";
  // The two covered tracks are cached and the plain one counts as an error: 2 + 0 + 1 makes the
  // total of 3.
  EXPECT_EQ(progress.dump(), R"({"current":3,"total":3,"cached":2,"skipped":0,"errors":1})");
  const auto hashes = *list_cached_art(shell_);
  // Both tracks embed the same cover, so one hash is listed and its row carries two references.
  ASSERT_EQ(hashes.size(), 1u);
  const auto row = **db_->get_album_art_by_hash(hashes[0].get<std::string>());
  EXPECT_EQ(row.reference_count, 2);
  EXPECT_EQ(db_->get_track(a)->artwork_path, row.thumbnail_medium);
  EXPECT_EQ(db_->get_track(b)->artwork_path, row.thumbnail_medium);

  EXPECT_EQ(*get_album_art_path(shell_, a, "original"), row.original_path);
  EXPECT_EQ(*get_album_art_path(shell_, a, "large"), row.thumbnail_large);
  // Size names are matched exactly, so a capitalised "Small" is refused like an unknown name.
  EXPECT_EQ(get_album_art_path(shell_, a, "XL").error(), "Invalid size: XL");
  EXPECT_EQ(get_album_art_path(shell_, a, "Small").error(), "Invalid size: Small");
  EXPECT_EQ(get_album_art_path(shell_, plain, "small").error(), "No artwork for this track");
  EXPECT_EQ(get_album_art_path(shell_, 999, "small").error(), "Failed to get track: Query returned no rows");

  // A second run skips the tracks that already have artwork, which keeps their references at 2,
  // and tries the plain track again.
  EXPECT_EQ(cache_library_art(shell_)->dump(), R"({"current":3,"total":3,"cached":0,"skipped":2,"errors":1})");
  ASSERT_TRUE(extract_and_cache_art(shell_, a));
  ASSERT_TRUE(extract_and_cache_art(shell_, a));
  // Extracting a single track does not skip: the two calls add one reference each, 2 + 2 = 4.
  EXPECT_EQ((*db_->get_album_art_by_hash(hashes[0].get<std::string>()))->reference_count, 4);
  EXPECT_EQ(extract_and_cache_art(shell_, plain).error().rfind("Failed to extract album art: ", 0), 0u);

  const auto stats = *get_album_art_stats(shell_);
  EXPECT_EQ(stats["total_images"], 1);
  EXPECT_EQ(stats["total_references"], 4);
  // Four references to one stored picture spare three further copies of the original.
  EXPECT_EQ(stats["dedup_savings"], stats["original_size"].get<std::uint64_t>() * 3);
  EXPECT_EQ(cleanup_album_art_cache(shell_)->dump(), R"({"files_removed":0,"space_freed":0})");
}

TEST_F(AlbumArtCommands, UnreferencedPicturesAreDeleted) {
  const auto a = add("a.mp3", true);
  ASSERT_TRUE(extract_and_cache_art(shell_, a));
  const std::string hash = (*list_cached_art(shell_))[0];
  // Extraction left one reference, so this takes the count to zero; the row and its files stay
  // until the cleanup.
  ASSERT_TRUE(db_->decrement_art_reference(hash));
  // The row is copied before the cleanup because its path is needed afterwards, when the row is
  // gone.
  const auto row = **db_->get_album_art_by_hash(hash);
  const auto cleaned = *cleanup_album_art_cache(shell_);
  EXPECT_EQ(cleaned["files_removed"], 1);
  EXPECT_GT(cleaned["space_freed"].get<std::uint64_t>(), 0u);
  EXPECT_FALSE(fs::exists(row.original_path));
  EXPECT_EQ(*list_cached_art(shell_), ordered_json::array());
  // The message differs from the "No artwork for this track" given to a track that had no picture
  // to begin with.
  EXPECT_EQ(get_album_art_path(shell_, a, "small").error(), "Art not found in cache");
}

TEST(AlbumArtSavings, CountReferencesBeyondOnePerPicture) {
  // Six references beyond one per picture, at an average of 4000000 / 4 = 1000000 bytes, give
  // 6000000.
  EXPECT_EQ(dedup_savings(4, 10, 4000000), 6000000u);
  EXPECT_EQ(dedup_savings(4, 4, 4000000), 0u);
  // With no pictures the average has no divisor, and the answer must be zero.
  EXPECT_EQ(dedup_savings(0, 0, 0), 0u);
  test::TestShell shell;
  // This shell had no manager registered.
  EXPECT_EQ(list_cached_art(shell).error(), kNoState);
}

}  // namespace
}  // namespace torvex::album_art_commands

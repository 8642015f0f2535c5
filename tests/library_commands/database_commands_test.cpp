// The track commands on a library in a private data folder.

#include "database_commands/database_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_shell.h"
#include "support/tracks.h"

namespace torvex::database_commands {
namespace {

// The fixture keeps no open database. Helper and commands each open the library from the shell's
// data folder, so they meet in the same file, and nothing creates that folder before the first
// call.
class DatabaseCommands : public ::testing::Test {
 protected:
  database::Database library() {
    auto db = create_database(shell_);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }
  // Opens the library for this one insert, which also creates it when it does not exist yet.
  std::int64_t add(const std::string& path, const std::string& title, const std::string& artist,
                   const std::string& album) {
    auto t = test::minimal_track(path, title);
    t.artist = artist;
    t.album = album;
    return *library().insert_track(t);
  }

  test::TestShell shell_;
};

TEST_F(DatabaseCommands, AFirstCommandMakesTheFolderAndAnEmptyLibrary) {
  // Constructing the shell must leave the folder absent, otherwise the test would not show that a
  // command creates it.
  EXPECT_FALSE(std::filesystem::exists(shell_.data_dir()));
  auto tracks = list_tracks(shell_);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(*tracks, nlohmann::ordered_json::array());
  EXPECT_TRUE(std::filesystem::exists(shell_.library()));
  EXPECT_EQ(get_library_stats(shell_)->dump(), R"({"track_count":0,"artist_count":0,"album_count":0})");
  EXPECT_EQ(*clear_library(shell_), 0);
}

TEST_F(DatabaseCommands, MissingTracksAreNamedByTheIdGiven) {
  // A negative id is treated as an ordinary missing one and is printed with its sign.
  for (const std::int64_t id : {42, -1}) {
    const std::string text = "Track with ID " + std::to_string(id) + " not found";
    EXPECT_EQ(get_track(shell_, id).error(), text);
    EXPECT_EQ(delete_track(shell_, id).error(), text);
  }
  EXPECT_EQ(get_track(shell_, 42).error(), "Track with ID 42 not found");
}

TEST_F(DatabaseCommands, TracksAreListedInLibraryOrderAndCounted) {
  add("/m/b.mp3", "Beta", "Zed", "Two");
  const auto a = add("/m/a.mp3", "Alpha", "Abe", "One");
  add("/m/c.mp3", "Gamma", "", "");
  auto tracks = list_tracks(shell_);
  ASSERT_TRUE(tracks) << tracks.error();
  ASSERT_EQ(tracks->size(), 3u);
  // The tracks were inserted as Zed, Abe and the empty artist, but are listed by artist: the empty
  // one first, then Abe, then Zed.
  EXPECT_EQ((*tracks)[1]["title"], "Alpha");
  EXPECT_EQ((*tracks)[2]["artist"], "Zed");
  EXPECT_EQ((*get_track(shell_, a))["path"], "/m/a.mp3");
  const auto stats = *get_library_stats(shell_);
  EXPECT_EQ(stats["track_count"], 3);

  // A successful delete answers null, and it leaves two tracks for the clear below.
  EXPECT_TRUE(delete_track(shell_, a)->is_null());
  EXPECT_EQ(get_track(shell_, a).error(), "Track with ID " + std::to_string(a) + " not found");
  // Clearing answers how many tracks it removed.
  EXPECT_EQ(*clear_library(shell_), 2);
  EXPECT_EQ((*get_library_stats(shell_))["track_count"], 0);
}

TEST_F(DatabaseCommands, SearchMatchesWordPrefixesAndPassesBadSyntaxOn) {
  add("/m/a.mp3", "Midnight Drive", "Nova", "Roads");
  add("/m/b.mp3", "Sunrise", "Nova", "Roads");
  // Both words have to match, though in different fields: "midn" begins a word of the title and
  // "nov" the artist. Sunrise shares the artist but lacks the first word.
  auto found = search_tracks(shell_, "midn nov");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["title"], "Midnight Drive");
  EXPECT_EQ(search_tracks(shell_, "nova")->size(), 2u);
  // The unclosed quote is not repaired or escaped; it comes back as a search error behind a fixed
  // prefix.
  auto bad = search_tracks(shell_, "\"open");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to search tracks: ", 0), 0u) << bad.error();

  // The smart search answers an object with a count, not a bare array.
  auto smart = search_tracks_smart(shell_, "sunrise");
  ASSERT_TRUE(smart) << smart.error();
  EXPECT_EQ((*smart)["count"], 1);
}

TEST(DatabaseCommandsWithoutFolder, AFolderPathTakenByAFileFailsEveryCommandButABlankSearch) {
  test::TestShell shell;
  { std::ofstream(shell.data_dir()) << "not a folder"; }
  // A blank query is answered before the data folder is needed, so it succeeds even though a file
  // occupies that path.
  EXPECT_EQ(*search_tracks(shell, ""), nlohmann::ordered_json::array());
  EXPECT_EQ(*search_tracks(shell, " \t "), nlohmann::ordered_json::array());
  // All six commands run while the list is built, and each must fail on the folder before looking
  // at its own arguments.
  for (const auto& answer : {list_tracks(shell), get_track(shell, 1), delete_track(shell, 1), clear_library(shell),
                             search_tracks(shell, "x"), get_library_stats(shell)}) {
    ASSERT_FALSE(answer);
    // Finding the prefix at position 0 checks the fixed part of the message and leaves the
    // system's reason open.
    EXPECT_EQ(answer.error().rfind("Failed to create app data directory: ", 0), 0u) << answer.error();
  }
}

}  // namespace
}  // namespace torvex::database_commands

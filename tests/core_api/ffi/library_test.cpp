#include "ffi/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"
#include "support/temp_dir.h"

namespace torvex::ffi {
namespace {

// Each test runs in its own process, so each starts with no data folder.

TEST(LibraryOperations, BeforeInitialisationTheyAreNotInitialized) {
  EXPECT_EQ(ffi_library_all().error().kind(), FfiErrorKind::NotInitialized);
  EXPECT_EQ(ffi_library_search("x").error().kind(), FfiErrorKind::NotInitialized);
}

TEST(LibraryOperations, AnEmptyLibraryListsAndSearchesAsEmptyDocuments) {
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  EXPECT_EQ(*ffi_library_all(), R"({"count":0,"tracks":[]})");
  EXPECT_EQ(*ffi_library_search("   "), R"({"count":0,"exact":true,"hint":null,"tracks":[]})");
}

TEST(LibraryOperations, TracksAreListedWithSortedKeysAndWidenedFloats) {
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  auto db = database();
  ASSERT_TRUE(db);
  models::Track t;
  t.path = "/music/night.mp3";
  t.title = "Caf\xc3\xa9 Night";
  t.artist = "Artist";
  t.album = "Album";
  t.bpm = 128.1f;
  t.added_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(db->insert_track(t));

  auto all = ffi_library_all();
  ASSERT_TRUE(all) << all.error().to_string();
  const std::string text = *all;
  ASSERT_NE(text, "{}");
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["count"], 1);
  const auto& track = doc["tracks"][0];
  EXPECT_EQ(track["path"], "/music/night.mp3");
  EXPECT_EQ(track["bpm"].get<double>(), static_cast<double>(128.1f));
  EXPECT_TRUE(track["key"].is_null());
  // Keys in byte order, also inside the track object.
  std::string previous;
  for (const auto& [key, value] : track.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }

  auto search = ffi_library_search("Night");
  ASSERT_TRUE(search) << search.error().to_string();
  const auto found = nlohmann::json::parse(*search);
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["tracks"][0]["title"], "Caf\xc3\xa9 Night");
}

TEST(LibraryOperations, ATrackWithTextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  models::Track t;
  t.path = "/music/bad\xff name.mp3";
  t.title = "x\xc3";
  const auto doc = nlohmann::json::parse(to_json_string(nlohmann::json{{"track", foundation::to_json_value(t)}}));
  EXPECT_EQ(doc["track"]["path"], "/music/bad\xef\xbf\xbd name.mp3");
  EXPECT_EQ(doc["track"]["title"], "x\xef\xbf\xbd");
}

TEST(LibraryOperations, ARowHoldingAPathThatIsNotUtf8IsListedWithReplacementCharacters) {
  test::TempDir tmp;
  ASSERT_TRUE(initialize(tmp.path().string()));
  auto db = database();
  ASSERT_TRUE(db);
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    models::Track t;
    t.path = std::string("/music/") + name + ".mp3";
    t.title = std::string(name) + " Song";
    t.artist = name;
    t.album = "Album";
    t.added_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(db->insert_track(t));
  }
  {
    // As an older build stored a Latin-1 file name ("/music/Caf\xE9.mp3"),
    // with a title cut inside a two-byte sequence.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path() / "music_library.db").c_str(), &raw), SQLITE_OK);
    const char* sql =
        "INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at, play_count) VALUES "
        "(CAST(x'2F6D757369632F436166E92E6D7033' AS TEXT), CAST(x'436166C3' AS TEXT), 'Beta', 'Album', 1.0, 1, "
        "'2026-01-01T00:00:00+00:00', 0)";
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }

  // Every call, not only the first, lists the whole library.
  for (int i = 0; i < 2; ++i) {
    auto all = ffi_library_all();
    ASSERT_TRUE(all) << all.error().to_string();
    const auto doc = nlohmann::json::parse(*all);
    EXPECT_EQ(doc["count"], 4);
    std::vector<std::string> paths;
    for (const auto& track : doc["tracks"]) paths.push_back(track["path"].get<std::string>());
    EXPECT_EQ(paths, (std::vector<std::string>{"/music/Alpha.mp3", "/music/Beta.mp3", "/music/Caf\uFFFD.mp3",
                                               "/music/Gamma.mp3"}));
    EXPECT_EQ(doc["tracks"][2]["title"], "Caf\uFFFD");
  }

  // The fuzzy search scores every row, this one included.
  auto search = ffi_library_search("Caf Beta");
  ASSERT_TRUE(search) << search.error().to_string();
  const auto found = nlohmann::json::parse(*search);
  EXPECT_EQ(found["exact"], false);
  bool listed = false;
  for (const auto& track : found["tracks"]) listed = listed || track["path"] == "/music/Caf\uFFFD.mp3";
  EXPECT_TRUE(listed) << found.dump();
}

}  // namespace
}  // namespace torvex::ffi

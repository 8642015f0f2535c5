#include "ffi/library.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace torvex::ffi

/*
 * Stores track rows in a fresh library and checks the JSON that the listing and search operations
 * answer for them. A test first initialises the core on a temporary folder, then opens the
 * database, and then adds rows through it or through a separate SQLite connection to the same
 * file. The separate connection can store values such as invalid UTF-8 as they are. The larger
 * listing tests use no fixed expected text: they build a JSON tree from the same rows and require
 * the listing to equal its dump byte for byte. Rows have to be committed before the listing is
 * asked for.
 */
#include "ffi/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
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

// Whole texts are compared here, so key order, the absence of spaces and the explicit null for the
// hint all count. A search text of blanks alone is answered as an exact search with no tracks, not
// as an error.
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
  // 128.1 has no exact 32-bit form: the nearest float is about 128.1000061. The listing has to
  // show that float widened to a double, so the check further down compares with the widened float
  // and not with the literal 128.1.
  t.bpm = 128.1f;
  t.added_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(db->insert_track(t));

  auto all = ffi_library_all();
  // The streamed message is evaluated only when the assertion fails, so error() is asked for only
  // when there is an error to show.
  ASSERT_TRUE(all) << all.error().to_string();
  const std::string text = *all;
  // An answer of an empty object would parse, but the parsed document is const, and looking up a
  // key that a const json object lacks is undefined. Stopping here keeps the lookups below from
  // running on it.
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

// Needs no initialised core, because the track is turned into JSON directly. The byte FF can never
// occur in UTF-8, and C3 opens a two-byte sequence that the title ends without completing. Each
// becomes one U+FFFD, written as EF BF BD, and the text around it stays. The parser rejects
// invalid UTF-8, so parsing the result also shows that the text is well formed.
TEST(LibraryOperations, ATrackWithTextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  models::Track t;
  t.path = "/music/bad\xff name.mp3";
  t.title = "x\xc3";
  const auto doc = nlohmann::json::parse(to_json_string(nlohmann::json{{"track", foundation::to_json_value(t)}}));
  EXPECT_EQ(doc["track"]["path"], "/music/bad\xef\xbf\xbd name.mp3");
  EXPECT_EQ(doc["track"]["title"], "x\xef\xbf\xbd");
}

// The listing as a value tree of every row, dumped: what the listing wrote
// before it was written straight.
std::string listing_through_a_tree(const database::Database& db) {
  auto tracks = db.get_all_tracks();
  EXPECT_TRUE(tracks) << tracks.error().to_string();
  // An explicit array, since a default json value is null and a library without rows would then be
  // dumped as null instead of an empty list.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : *tracks) list.push_back(foundation::to_json_value(t));
  return to_json_string(nlohmann::json{{"count", tracks->size()}, {"tracks", std::move(list)}});
}

// An initialised core, its library and a plain connection to fill it with
// rows as any program could have stored them.
class LibraryListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core comes first and the plain connection last. sqlite3_open creates a missing file, and
    // one made that way would have no tracks table for the tests to fill.
    ASSERT_TRUE(initialize(tmp_.path().string()));
    auto opened = database();
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_EQ(sqlite3_open((tmp_.path() / "music_library.db").c_str(), &raw_), SQLITE_OK);
  }
  // Also runs after a SetUp that failed early. The handle is then still null, which sqlite3_close
  // accepts as a no-op.
  void TearDown() override { sqlite3_close(raw_); }

  // Declared first and so destroyed last: the folder outlives the database object that has its
  // file open.
  test::TempDir tmp_;
  std::optional<database::Database> db_;
  sqlite3* raw_ = nullptr;
};

TEST_F(LibraryListing, AwkwardRowsAreListedByteForByteAsTheirValueTree) {
  sqlite3* raw = raw_;
  // Every column, in declared order after id: path, title, artist, album,
  // album_artist, year, genre, track_number, duration, bitrate, sample_rate,
  // codec, file_size, fingerprint, musicbrainz_id, artwork_path, bpm, key,
  // energy, added_at, play_count, stems_model, color_label, loudness_lufs,
  // loudness_peak_dbtp.
  const std::vector<std::string> rows = {
      // Non-ASCII, quotes, backslashes and a slash.
      "'/music/Caf\xc3\xa9 \"Noir\".flac', 'Caf\xc3\xa9 \xe2\x80\x94 \"Noir\" \\ 1/2', 'Bj\xc3\xb6rk', "
      "'\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa7', 'Various', 1997, 'Trip-Hop', 3, 245.812, 320, 44100, 'flac', "
      "31457280, 'AQAAAB-_x', 'a1b2c3d4-0000-0000-0000-000000000000', '/art/x.jpg', 128.1, 'A Minor', 0.72, "
      "'2026-01-01T00:00:00.123456+00:00', 12, 'htdemucs', 3, -14.123456789, -0.5",
      // Control characters in every text column that holds text.
      "'/music/tab\tnew' || char(10) || 'line.mp3', 'bell' || char(7) || char(1) || char(31) || char(127), "
      "'cr' || char(13) || 'lf', 'ff' || char(12) || 'bs' || char(8), NULL, NULL, 'g' || char(0) || 'x', NULL, "
      "0.0, NULL, NULL, NULL, 0, '', '', '', NULL, '', NULL, '', 0, NULL, NULL, NULL, NULL",
      // Every nullable column NULL, empty texts.
      "'/music/empty.wav', '', '', '', NULL, NULL, NULL, NULL, 1.0, NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL, "
      "NULL, NULL, '2026-01-01T00:00:00+00:00', 0, NULL, NULL, NULL, NULL",
      // The edges of every number column.
      "'/music/big.aiff', 'Big', 'Zed', 'Edge', NULL, -2147483648, NULL, 2147483647, 1e16, 2147483647, -1, "
      "'pcm', 9223372036854775807, NULL, NULL, NULL, 1e38, NULL, 1, 'now', -2147483648, NULL, "
      "-9223372036854775808, -1e-300, 5e-324",
      "'/music/small.aiff', 'Small', 'Zed', 'Edge', NULL, 0, NULL, -5, 0.1, 0, 0, NULL, -1, NULL, NULL, NULL, "
      "-0.0, NULL, 0.1, 'now', 2147483647, NULL, 9223372036854775807, 1e-5, 1e15",
      "'/music/float.aiff', 'Floats', 'Zed', 'Edge', NULL, NULL, NULL, 0, 1e-7, NULL, NULL, NULL, 7, NULL, NULL, "
      "NULL, 3.4028234e38, NULL, 123456789.123, 'now', 1, NULL, 1, 1.7976931348623157e308, -123.456",
  };
  // Each entry is spliced into the statement as SQL, not bound as a value. That is what lets the
  // rows build control characters with char() and write NULL or extreme numbers as literals.
  for (const auto& values : rows) {
    const std::string sql =
        "INSERT INTO tracks (path, title, artist, album, album_artist, year, genre, track_number, duration, bitrate, "
        "sample_rate, codec, file_size, fingerprint, musicbrainz_id, artwork_path, bpm, key, energy, added_at, "
        "play_count, stems_model, color_label, loudness_lufs, loudness_peak_dbtp) VALUES (" +
        values + ")";
    // A failed insert is reported with its SQL and the loop goes on, so one run shows all the rows
    // that SQLite refuses.
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw) << sql;
  }
  // Text an older build stored without checking its encoding.
  EXPECT_EQ(sqlite3_exec(raw,
                         "INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at, play_count) "
                         "VALUES (CAST(x'2F6D757369632F436166E92E6D7033' AS TEXT), CAST(x'436166C3' AS TEXT), "
                         "'Beta', CAST(x'EDA080' AS TEXT), 1.0, 1, 'now', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // The row just added has a lone E9 in its path, a C3 with nothing after it in its title and an
  // encoded surrogate half, ED A0 80, in its album. None of these is valid UTF-8, so the listing
  // and the tree must replace them alike.
  auto all = ffi_library_all();
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, listing_through_a_tree(*db_));
  // Both texts above come from the same table, so a row that was never stored would go unnoticed
  // there. The count catches it: six rows from the list and the one with broken text make 7.
  EXPECT_EQ(nlohmann::json::parse(*all)["count"], rows.size() + 1);
}

// A library of many rows, the answer sized from them in advance: the same
// text, in the same order, as the value tree gives.
TEST_F(LibraryListing, ALargeLibraryIsListedByteForByteAsItsValueTree) {
  sqlite3* raw = raw_;
  // One transaction around the inserts, so that SQLite does not commit 20,000 times.
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* ins = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "INSERT INTO tracks (path, title, artist, album, genre, track_number, duration, "
                               "file_size, bpm, energy, added_at, play_count) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'now', ?11)",
                               -1, &ins, nullptr),
            SQLITE_OK);
  const char* artists[] = {"Bj\xc3\xb6rk", "\"Quoted\"", "back\\slash", "tab\there", "", "\xe6\x97\xa5\xe6\x9c\xac"};
  constexpr int kTracks = 20'000;
  for (int i = 0; i < kTracks; ++i) {
    const std::string path = "/music/" + std::to_string(i) + ".flac";
    const std::string title = "Title " + std::to_string(i % 997) + (i % 3 == 0 ? " \xe2\x80\x94 mix" : "");
    // SQLITE_TRANSIENT makes SQLite copy the text, because path and title are rebuilt on each
    // turn. The artist names below are literals that live as long as the program, so SQLITE_STATIC
    // is enough for them.
    sqlite3_bind_text(ins, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, artists[i % 6], -1, SQLITE_STATIC);
    // The album index moves on once in six rows while the artist index moves on each row, so 36
    // rows in a row cover all the pairs. Row 13, for instance, takes artist 1 and album 2.
    sqlite3_bind_text(ins, 4, artists[(i / 6) % 6], -1, SQLITE_STATIC);
    if (i % 4 == 0) {
      // Bindings survive sqlite3_reset, so without an explicit null this row would keep the genre
      // of the row before it. The track number below needs the same.
      sqlite3_bind_null(ins, 5);
    } else {
      sqlite3_bind_text(ins, 5, "House", -1, SQLITE_STATIC);
    }
    if (i % 5 == 0) {
      sqlite3_bind_null(ins, 6);
    } else {
      // Runs from -3 to 13, so negative numbers and zero are listed too.
      sqlite3_bind_int(ins, 6, i % 17 - 3);
    }
    sqlite3_bind_double(ins, 7, 60.0 + i * 0.001);
    // Multiplied in 64 bits: the sizes pass the 32-bit limit from row 2148 on and end at
    // 19,999,059,997.
    sqlite3_bind_int64(ins, 8, std::int64_t{i} * 1'000'003);
    // Worked out as a float and then widened, so the stored doubles are exactly values a 32-bit
    // tempo can hold, many of them with long decimal forms.
    sqlite3_bind_double(ins, 9, static_cast<double>(90.0f + static_cast<float>(i % 700) / 7.0f));
    sqlite3_bind_double(ins, 10, i % 2 == 0 ? 1.0 : 0.001 * i);
    sqlite3_bind_int(ins, 11, i % 9);
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE) << sqlite3_errmsg(raw);
    // A statement that has been stepped must be reset before it takes new bindings; without this
    // the next turn's binds would be refused.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // The core reads through a connection of its own, which sees these rows only once they are
  // committed.
  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  auto all = ffi_library_all();
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, listing_through_a_tree(*db_));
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
    // The row stored last is listed third, beside the other track by Beta. E9 would open a
    // three-byte sequence, but a dot follows, so only that one byte is replaced and the extension
    // stays whole.
    EXPECT_EQ(paths, (std::vector<std::string>{"/music/Alpha.mp3", "/music/Beta.mp3", "/music/Caf\uFFFD.mp3",
                                               "/music/Gamma.mp3"}));
    EXPECT_EQ(doc["tracks"][2]["title"], "Caf\uFFFD");
  }

  // The fuzzy search scores every row, this one included.
  auto search = ffi_library_search("Caf Beta");
  ASSERT_TRUE(search) << search.error().to_string();
  const auto found = nlohmann::json::parse(*search);
  EXPECT_EQ(found["exact"], false);
  // The search may rank this track anywhere among its results, so the loop looks through all of
  // them and fixes no position.
  bool listed = false;
  for (const auto& track : found["tracks"]) listed = listed || track["path"] == "/music/Caf\uFFFD.mp3";
  EXPECT_TRUE(listed) << found.dump();
}

}  // namespace
}  // namespace torvex::ffi

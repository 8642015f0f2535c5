/*
 * Exports small track lists and playlists into temporary folders, then opens the resulting
 * databases with plain SQL to check what a reader would find. Track and crate data go to m.db and
 * one analysis row per track to p.db, the two tied together by equal row ids and a shared library
 * identifier. Several tests export twice into the same folder, since a later export must extend
 * the existing library and not duplicate it. Standard output is captured around most exports, to
 * compare the printed summary or keep it out of the test log.
 */
#include "engine_dj/engine_dj.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "export/export_readers.h"
#include "foundation/log.h"

namespace torvex::exports::engine_dj {
namespace {

using nlohmann::json;
using test::playlist;
using test::sqlite_rows;
using test::TempDir;
using test::track;

// Chosen to cover different column values: a has its tags filled in, b has none and a space in its
// file name, and c has a non-ASCII name and fractional tempo and duration. The order matters,
// because playlist members refer to tracks by index.
std::vector<models::Track> three_tracks() {
  models::Track a = track("/music/a.mp3", "Alpha", "Ann");
  a.bpm = 128.0f;
  a.key = "Am";
  a.genre = "House";
  a.year = 2020;
  a.bitrate = 320;
  models::Track b = track("/music/b c.flac", "Beta", "Bob");
  models::Track c = track("/music/caf\xC3\xA9.wav", "Gamma", "Cid");
  c.bpm = 127.9f;
  c.duration = 61.0009;
  return {a, b, c};
}

// Runs one statement on the file, as another program would.
void sqlite_exec(const std::filesystem::path& db, const char* sql) {
  // A failed open ends this helper but not the test that called it, since ASSERT returns from the
  // current function.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  // SQLite leaves the message null on success, and streaming a null pointer is not allowed, hence
  // the fallback text. Freeing null below does nothing.
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(raw);
}

// Collects log lines while it exists. The sink captures this object's address, so the destructor
// must remove it before the vector goes away.
struct Lines {
  std::vector<std::string> lines;
  Lines() {
    foundation::set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Lines() { foundation::set_log_sink({}); }
};

TEST(EngineDJExporter, AFileNameAsOutputPathMeansItsFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  // Kept in a variable because the printed summary ends with this exporter's own identifier.
  EngineDJExporter exporter{ExportOptions{}};
  testing::internal::CaptureStdout();
  // The last path component has an extension and does not exist; the library goes beside it, in
  // the parent folder.
  ASSERT_TRUE(exporter.export_tracks(three_tracks(), {}, dir / "out" / "lib.txt"));
  const std::string printed = testing::internal::GetCapturedStdout();
  const auto db_dir = dir / "out" / "Engine Library" / "Database2";
  EXPECT_TRUE(std::filesystem::exists(db_dir / "m.db"));
  EXPECT_TRUE(std::filesystem::exists(db_dir / "p.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "lib.txt"));
  EXPECT_EQ(printed, "Engine DJ export complete:\n  - Metadata DB: \"" + (db_dir / "m.db").string() +
                         "\"\n  - Performance DB: \"" + (db_dir / "p.db").string() +
                         "\"\n  - Total tracks: 3\n  - Library UUID: " + exporter.library_uuid() + "\n");
}

TEST(EngineDJExporter, AFreshExportOfThreeTracksReadsBackWithAReadersQueries) {
  TempDir dir;
  EngineDJExporter exporter{ExportOptions{}};
  const auto tracks = three_tracks();
  // A normal playlist, one whose members all turn out to be unusable, and a smart one, so that a
  // single export meets each outcome.
  const std::vector<models::Playlist> lists{playlist("Warm Up"), playlist("Nothing"), playlist("Smart", true)};
  // Each entry pairs a playlist number, counted from 1, with zero-based track indices. For three
  // tracks 7 and -1 are both out of range, so the second playlist ends up empty and is skipped.
  const std::vector<PlaylistMembers> members{{1, {2, 0, 1}}, {2, {7, -1}}, {3, {0}}};
  // Must exist before the export starts, or the warnings would go elsewhere.
  Lines warnings;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(exporter.export_playlists(tracks, {}, lists, members, dir.path()));
  const std::string printed = testing::internal::GetCapturedStdout();
  // The summary counts the playlists handed in, including the two that are skipped.
  EXPECT_NE(printed.find("  - Total playlists: 3\n"), std::string::npos);
  EXPECT_EQ(warnings.lines, (std::vector<std::string>{"Warning: Playlist 'Nothing' has no tracks, skipping",
                                                     "Warning: Skipping smart playlist 'Smart' - not supported in Engine DJ export"}));

  const auto m = dir / "Engine Library" / "Database2" / "m.db";
  const auto p = dir / "Engine Library" / "Database2" / "p.db";
  EXPECT_EQ(sqlite_rows(m, "PRAGMA integrity_check"), json::parse(R"([["ok"]])"));
  EXPECT_EQ(sqlite_rows(p, "PRAGMA integrity_check"), json::parse(R"([["ok"]])"));
  // Returns one row per broken reference, so an empty array means that each crate entry points at
  // an existing crate and track.
  EXPECT_EQ(sqlite_rows(m, "PRAGMA foreign_key_check"), json::array());
  EXPECT_EQ(sqlite_rows(m, "SELECT count(*) FROM pragma_table_info('Track')"), json::parse("[[44]]"));
  EXPECT_EQ(sqlite_rows(m, "SELECT name, type FROM pragma_table_info('Crate')"),
            json::parse(R"([["id","INTEGER"],["title","TEXT"],["path","TEXT"]])"));
  EXPECT_EQ(sqlite_rows(p, "SELECT count(*) FROM pragma_table_info('PerformanceData')"), json::parse("[[12]]"));

  // Length is in whole milliseconds with the rest cut off: 61.0009 s gives 61000, not 61001. The
  // bpm column holds the tempo times 100 as an integer, 127.9 becoming 12790, while bpmAnalyzed
  // keeps the float widened to double, which explains its long decimals. Missing tags are null,
  // but rating is 0.
  EXPECT_EQ(sqlite_rows(m, "SELECT id, idTrack, originTrackId, originDatabaseUuid = '" + exporter.library_uuid() +
                               "', path, filename, length, bpm, bpmAnalyzed, key, genre, year, bitrate, rating, "
                               "isExternalTrack FROM Track ORDER BY id"),
            json::parse(R"([[1,1,1,1,"/music/a.mp3","a.mp3",245250,12800,128.0,"Am","House",2020,320,0,0],
                            [2,2,2,1,"/music/b c.flac","b c.flac",245250,null,null,null,null,null,null,0,0],
                            [3,3,3,1,"/music/café.wav","café.wav",61000,12790,127.90000152587891,null,null,null,null,0,0]])"));
  // The times depend on the clock, so the query checks their layout and that both are equal for a
  // newly added track.
  EXPECT_EQ(sqlite_rows(m, "SELECT count(*) FROM Track WHERE timeCreated = timeModified AND timeCreated GLOB "
                           "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            json::parse("[[3]]"));
  // These ids must match the Track ids in the other file, as that is how the two rows of a track
  // are found together.
  EXPECT_EQ(sqlite_rows(p, "SELECT id, isAnalyzed, isRendered FROM PerformanceData ORDER BY id"),
            json::parse("[[1,0,0],[2,0,0],[3,0,0]]"));
  // Both files carry a single information row with the same identifier and schema version; a
  // difference would make them look like parts of separate libraries.
  for (const auto& db : {m, p}) {
    EXPECT_EQ(sqlite_rows(db, "SELECT id, uuid, schemaVersionMajor, schemaVersionMinor, schemaVersionPatch FROM Information"),
              json::array({json::array({1, exporter.library_uuid(), 2, 21, 0})}));
  }
  EXPECT_EQ(sqlite_rows(m, "SELECT title, path FROM Crate"), json::parse(R"([["Warm Up","/Warm Up"]])"));
  // Members 2, 0, 1 become Gamma, Alpha, Beta, with trackOrder counted from 0 in playlist order
  // and not in track order.
  EXPECT_EQ(sqlite_rows(m, "SELECT t.title, ct.trackOrder FROM CrateTrack ct JOIN Crate c ON c.id = ct.crateId "
                           "JOIN Track t ON t.id = ct.trackId WHERE c.path = '/Warm Up' ORDER BY ct.trackOrder"),
            json::parse(R"([["Gamma",0],["Alpha",1],["Beta",2]])"));
  EXPECT_EQ(sqlite_rows(m, "SELECT count(*) FROM CrateHierarchy"), json::parse("[[0]]"));
}

// A crate is identified by its name, so a second playlist with the same name has no place of its
// own and the export fails as a whole.
TEST(EngineDJExporter, ARepeatedCrateNameRollsTheWholeExportBack) {
  TempDir dir;
  const auto tracks = three_tracks();
  const std::vector<models::Playlist> twice{playlist("Set"), playlist("Set")};
  const std::vector<PlaylistMembers> members{{1, {0}}, {2, {1}}};
  testing::internal::CaptureStdout();
  auto fresh = EngineDJExporter(ExportOptions{}).export_playlists(tracks, {}, twice, members, dir.path());
  // Ends the capture before the assertions; the text itself is not needed.
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(), "two playlists are named 'Set'; an Engine DJ library holds one crate per name");
  // Nothing of the failed export stays: no databases, no folders it made.
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
}

TEST(EngineDJExporter, ASecondExportAddsNoTrackTwiceAndReplacesTheIdentifier) {
  TempDir dir;
  const auto tracks = three_tracks();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(EngineDJExporter(ExportOptions{}).export_tracks(tracks, {}, dir.path()));
  // Held in a variable so that its identifier can be compared with the stored one after the
  // export.
  EngineDJExporter second{ExportOptions{}};
  ASSERT_TRUE(second.export_tracks(tracks, {}, dir.path()));
  testing::internal::GetCapturedStdout();
  const auto m = dir / "Engine Library" / "Database2" / "m.db";
  const auto p = dir / "Engine Library" / "Database2" / "p.db";
  // A count of 3 alone would also fit rows that were deleted and inserted again; the highest id of
  // 3 shows that no new ids were handed out.
  EXPECT_EQ(sqlite_rows(m, "SELECT count(*), max(id), max(idTrack) FROM Track"), json::parse("[[3,3,3]]"));
  EXPECT_EQ(sqlite_rows(p, "SELECT count(*) FROM PerformanceData"), json::parse("[[3]]"));
  EXPECT_EQ(sqlite_rows(m, "SELECT uuid FROM Information"), json::array({json::array({second.library_uuid()})}));
}

// The first export gives a and b the ids 1 and 2. The second must reuse b's row, add c and d as 3
// and 4, and rewrite the Warm Up crate alone.
TEST(EngineDJExporter, ReexportingACrateAddsItsNewTracksAndReplacesItsList) {
  TempDir dir;
  const auto three = three_tracks();  // a, b, c
  models::Track d = track("/music/d.mp3", "Delta", "Dee");
  const std::vector<models::Track> first{three[0], three[1]};
  // Indices in the second export refer to this list, so the members 2, 0, 1, 3 mean d, b, c and b
  // again.
  const std::vector<models::Track> again{three[1], three[2], d, three[1]};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(EngineDJExporter(ExportOptions{}).export_playlists(
      first, {}, std::vector<models::Playlist>{playlist("Warm Up"), playlist("Peak")},
      std::vector<PlaylistMembers>{{1, {0, 1}}, {2, {1}}}, dir.path()));
  // The same crate again, from a new list: b (twice in the list), c and d.
  auto second = EngineDJExporter(ExportOptions{}).export_playlists(
      again, {}, std::vector<models::Playlist>{playlist("Warm Up")}, std::vector<PlaylistMembers>{{1, {2, 0, 1, 3}}},
      dir.path());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second) << second.error().to_string();

  const auto m = dir / "Engine Library" / "Database2" / "m.db";
  const auto p = dir / "Engine Library" / "Database2" / "p.db";
  EXPECT_EQ(sqlite_rows(m, "SELECT id, path FROM Track ORDER BY id"),
            json::parse(R"([[1,"/music/a.mp3"],[2,"/music/b c.flac"],[3,"/music/café.wav"],[4,"/music/d.mp3"]])"));
  EXPECT_EQ(sqlite_rows(p, "SELECT id FROM PerformanceData ORDER BY id"), json::parse("[[1],[2],[3],[4]]"));
  // Warm Up keeps its id 1, so its row is reused and just its entries are replaced.
  EXPECT_EQ(sqlite_rows(m, "SELECT id, title, path FROM Crate ORDER BY id"),
            json::parse(R"([[1,"Warm Up","/Warm Up"],[2,"Peak","/Peak"]])"));
  auto crate = [&](const std::string& path) {
    return sqlite_rows(m, "SELECT t.title, ct.trackOrder FROM CrateTrack ct JOIN Crate c ON c.id = ct.crateId "
                          "JOIN Track t ON t.id = ct.trackId WHERE c.path = '" + path + "' ORDER BY ct.trackOrder");
  };
  // The same track may stand in a crate more than once, each time with its own trackOrder. The old
  // entry for Alpha is gone, although its Track row stays.
  EXPECT_EQ(crate("/Warm Up"), json::parse(R"([["Delta",0],["Beta",1],["Gamma",2],["Beta",3]])"));
  EXPECT_EQ(crate("/Peak"), json::parse(R"([["Beta",0]])")) << "a crate not exported again is kept";
  EXPECT_EQ(sqlite_rows(m, "PRAGMA foreign_key_check"), json::array());
}

TEST(EngineDJExporter, ALibraryHoldingAPathTwiceUsesItsFirstRow) {
  TempDir dir;
  const auto tracks = three_tracks();
  testing::internal::CaptureStdout();
  // Fills the library first, so that a's path already has row 1 when the duplicate is inserted as
  // row 4.
  ASSERT_TRUE(EngineDJExporter(ExportOptions{}).export_tracks(tracks, {}, dir.path()));
  const auto m = dir / "Engine Library" / "Database2" / "m.db";
  // What appending exports of earlier builds left: a second row of a's path.
  sqlite_exec(m, "INSERT INTO Track (path, title) VALUES ('/music/a.mp3', 'Alpha again')");
  // Now a's path matches two rows, and the crate entry has to pick one of them in a predictable
  // way.
  ASSERT_TRUE(EngineDJExporter(ExportOptions{}).export_playlists(
      tracks, {}, std::vector<models::Playlist>{playlist("Set")}, std::vector<PlaylistMembers>{{1, {0}}},
      dir.path()));
  testing::internal::GetCapturedStdout();
  // The three original rows plus the inserted one: the later export neither adds a row nor removes
  // the duplicate.
  EXPECT_EQ(sqlite_rows(m, "SELECT count(*) FROM Track"), json::parse("[[4]]"));
  // The entry points at row 1, the lowest id for that path, and not at row 4.
  EXPECT_EQ(sqlite_rows(m, "SELECT trackId FROM CrateTrack"), json::parse("[[1]]"));
}

TEST(EngineDJExporter, AnEmptyPathIsRefused) {
  // The path is refused even though there are no tracks to write.
  auto r = EngineDJExporter(ExportOptions{}).export_tracks({}, {}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid output path");
}

// The identifier is made when the exporter is constructed, so it can be read before an export and
// differs between two exporters.
TEST(EngineDJExporter, EachValueHasItsOwnVersion4Identifier) {
  const EngineDJExporter a{ExportOptions{}};
  const EngineDJExporter b{ExportOptions{}};
  EXPECT_NE(a.library_uuid(), b.library_uuid());
  EXPECT_EQ(a.library_uuid().size(), 36u);
  // In the 8-4-4-4-12 text form, index 14 is the first digit of the third group, which holds the
  // UUID version.
  EXPECT_EQ(a.library_uuid()[14], '4');
}

}  // namespace
}  // namespace torvex::exports::engine_dj

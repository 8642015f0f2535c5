/*
 * Covers inserting, looking up, listing, deleting and clearing tracks. Changes go mainly through
 * the database handle, while raw SQL sets up dependent rows and checks what is left in the tables
 * and the full-text index. Inserting and deleting touch more than one table, so some tests add a
 * trigger that aborts one statement and then verify that the earlier ones were undone too. The
 * listing has its own rule: its order must match what SQLite gives for the stored bytes.
 */
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "database/detail/sql.h"
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

using TracksTest = LibraryTest;

TEST_F(TracksTest, AnInsertedTrackIsFoundByIdByPathAndByFullTextSearch) {
  const auto id = insert(minimal_track("/music/Aphex Twin/Xtal.flac", "Xtal"));
  auto by_id = db().get_track(id);
  ASSERT_TRUE(by_id) << by_id.error().to_string();
  EXPECT_EQ(by_id->id, id);
  EXPECT_EQ(by_id->title, "Xtal");
  auto by_path = db().get_track_by_path("/music/Aphex Twin/Xtal.flac");
  // A path lookup has two layers: the query can fail, and a successful query can still find no
  // track.
  ASSERT_TRUE(by_path && by_path->has_value());
  EXPECT_EQ((*by_path)->id, id);
  EXPECT_EQ(raw().fts_matches("xtal"), 1);
}

TEST_F(TracksTest, OnlyRequiredFieldsReadBackWithEveryOptionalNull) {
  models::Track t = minimal_track("/a.wav");
  t.play_count = 5;
  // Insert never writes these four; their own updates do.
  t.stems_model = "htdemucs";
  t.color_label = 3;
  t.loudness_lufs = -8.0;
  t.loudness_peak_dbtp = -0.5;
  const auto id = insert(t);
  const auto back = *db().get_track(id);
  EXPECT_EQ(back.play_count, 5);
  const auto json = foundation::to_json_value(back);
  // The list includes the four fields that were set above but are not written by insert, so they
  // must come back null like those never set.
  for (const char* key : {"album_artist", "year", "genre", "track_number", "bitrate", "sample_rate", "codec",
                          "fingerprint", "musicbrainz_id", "artwork_path", "bpm", "key", "energy", "stems_model",
                          "color_label", "loudness_lufs", "loudness_peak_dbtp"}) {
    EXPECT_TRUE(json.at(key).is_null()) << key;
  }
}

TEST_F(TracksTest, EveryInsertedFieldRoundTrips) {
  models::Track t = minimal_track("/full.flac");
  t.album_artist = "AA";
  t.year = 1999;
  t.genre = "House";
  t.track_number = 4;
  t.bitrate = 320;
  t.sample_rate = 44100;
  t.codec = "mp3";
  t.fingerprint = "fp";
  t.musicbrainz_id = "mbid";
  t.artwork_path = "/art.jpg";
  t.bpm = 123.456f;
  t.key = "8A";
  t.energy = 0.72;
  const auto id = insert(t);
  // Equality covers the id, which is known only after the insert. The four fields that insert
  // skips stay unset here, or the comparison would fail.
  t.id = id;
  EXPECT_EQ(*db().get_track(id), t);
  // A whole energy in the INTEGER-affinity column is stored as an integer
  // and still reads as a float.
  t.path = "/whole.flac";
  // The changed path avoids the unique constraint. SQLite turns a real 1.0 into the integer 1 in
  // such a column, while 0.72 above stays a real because converting it would lose the fraction.
  t.energy = 1.0;
  const auto id2 = insert(t);
  EXPECT_EQ(raw().text("SELECT typeof(energy) FROM tracks WHERE id = " + std::to_string(id2)), "integer");
  EXPECT_EQ(db().get_track(id2)->energy, 1.0);
}

TEST_F(TracksTest, ADuplicatePathFailsAndLeavesTheFirstTrackAsItWas) {
  const auto id = insert(minimal_track("/dup.wav", "First"));
  auto dup = db().insert_track(minimal_track("/dup.wav", "Second"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().is_constraint());
  EXPECT_EQ(dup.error().to_string(), "UNIQUE constraint failed: tracks.path");
  EXPECT_EQ(db().get_track(id)->title, "First");
  const auto r = raw();
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM tracks"), 1);
  // The refused insert must not leave an index entry either, or a search for "second" would point
  // at no track.
  EXPECT_EQ(r.fts_matches("first"), 1);
  EXPECT_EQ(r.fts_matches("second"), 0);
  EXPECT_EQ(r.fts_integrity(), "");
}

TEST_F(TracksTest, MissingRowsAreAnErrorByIdAndAbsentByPath) {
  // An unknown id is an error, but an unknown path is a normal empty answer, so callers must
  // handle the two differently.
  auto missing = db().get_track(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DbErrorKind::NoRow);
  EXPECT_EQ(missing.error().to_string(), "Query returned no rows");
  EXPECT_EQ(*db().get_track_by_path("/nope"), std::nullopt);
}

TEST_F(TracksTest, TrackExistsComparesThePathExactly) {
  insert(minimal_track("/Music/Song.mp3"));
  EXPECT_TRUE(*db().track_exists("/Music/Song.mp3"));
  // These differ in case, by a trailing slash, by one missing character, and by a wildcard that
  // would match the stored path if the comparison used LIKE.
  for (const char* other : {"/music/song.mp3", "/Music/Song.mp3/", "/Music/Song.mp", "/Music/%"}) {
    EXPECT_FALSE(*db().track_exists(other)) << other;
  }
}

TEST_F(TracksTest, AllTracksAreOrderedByArtistAlbumAndTrackNumber) {
  auto make = [](std::string path, std::string artist, std::string album, std::optional<int> number) {
    models::Track t = minimal_track(path);
    t.artist = std::move(artist);
    t.album = std::move(album);
    t.track_number = number;
    return t;
  };
  insert(make("/1", "b", "x", 2));
  insert(make("/2", "a", "y", 1));
  insert(make("/3", "b", "x", 1));
  insert(make("/4", "b", "x", std::nullopt));
  insert(make("/5", "B", "x", 1));  // binary order: upper case first
  std::vector<std::string> paths;
  for (const auto& t : *db().get_all_tracks()) paths.push_back(t.path);
  // "B" is byte 0x42 and sorts before "a" at 0x61, so /5 leads. Within artist "b" and album "x" a
  // missing number comes before 1 and 2, which gives /4, /3, /1.
  EXPECT_EQ(paths, (std::vector<std::string>{"/5", "/2", "/4", "/3", "/1"}));
}

// The list is put in order in memory: it must be the order SQLite itself
// gives, ties included, for keys that sort in awkward ways.
TEST_F(TracksTest, AllTracksComeInTheOrderSqliteGivesThem) {
  // The values probe byte order: an empty string, upper against lower case, a space and 0x7F after
  // the same letter, and multi-byte UTF-8 text, which sorts after all ASCII.
  const std::vector<std::string> artists = {"",     "a",          "A",          "ab",      "a b",
                                            "a\x7f", "\xc3\xa9", "\xc3\xa9t\xc3\xa9", "z", "\xe2\x80\x94"};
  const std::vector<std::string> albums = {"", "x", "X", "xy"};
  const std::vector<std::optional<int>> numbers = {std::nullopt, -3, 0, 1, 2, 10};
  int n = 0;
  // Storage order unlike the library order, with repeated keys.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = artists.size(); i-- > 0;) {
      for (std::size_t k = 0; k < albums.size(); ++k) {
        models::Track t = minimal_track("/t/" + std::to_string(n++));
        // The factor 7 shares no divisor with the 10 artists, so each round uses every artist
        // once, in scattered order, and the inner loop pairs each with all four albums. That makes
        // 2 x 10 x 4 = 80 tracks.
        t.artist = artists[(i * 7 + static_cast<std::size_t>(round)) % artists.size()];
        t.album = albums[(k + i) % albums.size()];
        t.track_number = numbers[(i + k * 5 + static_cast<std::size_t>(round)) % numbers.size()];
        insert(t);
      }
    }
  }
  // Bytes an older build stored without checking them: ordered by what is
  // stored, not by the repaired text the list carries.
  const auto r = raw();
  // The first two artists both read back as "a" plus a replacement character. Sorting that
  // repaired text would tie them and leave bad1 first by id, but the stored bytes 61 C3 sort
  // before 61 FF, so bad2 must come first.
  r.exec("INSERT INTO tracks (path, title, artist, album, duration, file_size, added_at) VALUES "
         "('/t/bad1', 't', CAST(x'61FF' AS TEXT), 'x', 1.0, 1, 'now'), "
         "('/t/bad2', 't', CAST(x'61C3' AS TEXT), 'x', 1.0, 1, 'now'), "
         "('/t/bad3', 't', 'a', CAST(x'FE' AS TEXT), 1.0, 1, 'now')");
  std::vector<std::string> expected;
  {
    // The reference order comes from a plain SQLite connection, independent of the listing under
    // test. The id as last key makes it fully determined.
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT path FROM tracks ORDER BY artist, album, track_number, id", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text is copied at once, because SQLite's pointer is valid only until the next step or
      // finalize.
      expected.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The statement is finalized first, since sqlite3_close refuses to close a connection that
    // still has open statements.
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
  }
  auto all = db().get_all_tracks();
  ASSERT_TRUE(all) << all.error().to_string();
  std::vector<std::string> paths;
  for (const auto& t : *all) paths.push_back(t.path);
  // The count is pinned separately: 80 generated tracks plus the 3 raw rows.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(n) + 3);
  EXPECT_EQ(paths, expected);
}

TEST_F(TracksTest, DeletingATrackRemovesEveryDependentRow) {
  const auto id = insert(minimal_track("/gone.wav", "Gone"));
  const auto keep = insert(minimal_track("/kept.wav", "Kept"));
  const auto r = raw();
  const std::string ids = std::to_string(id);
  const std::string keeps = std::to_string(keep);
  // One row goes into each table that refers to a track. The literal ids of 1 below rely on the
  // playlist, crate and tag being the first rows in their tables. A new table that refers to
  // tracks needs a row here and an entry in the list checked after the delete.
  r.exec("INSERT INTO cue_points (track_id, position, type, created_at) VALUES (" + ids + ", 1.0, 'memory', 't')");
  r.exec("INSERT INTO playlists (name, created_at, updated_at) VALUES ('p', 't', 't')");
  r.exec("INSERT INTO playlist_tracks VALUES (1, " + keeps + ", 0, 't'), (1, " + ids + ", 1, 't')");
  r.exec("INSERT INTO waveforms (track_id, peaks, sample_count, created_at) VALUES (" + ids + ", x'00', 1, 't')");
  r.exec(
      "INSERT INTO beatgrids (track_id, beats, phrases, bpm, confidence, time_signature, created_at, "
      "updated_at) VALUES (" +
      ids + ", '[]', '[]', 120, 1, '4/4', 't', 't')");
  r.exec("INSERT INTO play_history (track_id, played_at) VALUES (" + ids + ", 't')");
  r.exec("INSERT INTO crates (name, created_at, updated_at) VALUES ('c', 't', 't')");
  r.exec("INSERT INTO crate_tracks (crate_id, track_id, added_at) VALUES (1, " + ids + ", 't')");
  r.exec("INSERT INTO tags (name, created_at) VALUES ('dark', 't')");
  r.exec("INSERT INTO track_tags VALUES (" + ids + ", 1)");
  r.exec("INSERT INTO track_enrichment (track_id, source, synced_at) VALUES (" + ids + ", 'x', 't')");

  ASSERT_TRUE(db().delete_track(id));

  for (const char* table : {"cue_points", "playlist_tracks", "waveforms", "beatgrids", "play_history", "crate_tracks",
                            "track_tags", "track_enrichment"}) {
    EXPECT_EQ(r.scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE track_id = " + ids), 0) << table;
  }
  // The kept track's playlist entry survives at its position, so only the deleted track's link was
  // removed.
  EXPECT_EQ(r.scalar("SELECT position FROM playlist_tracks WHERE track_id = " + keeps), 0);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM playlists"), 1);
  EXPECT_EQ(r.fts_matches("gone"), 0);
  EXPECT_EQ(r.fts_matches("kept"), 1);
  EXPECT_EQ(r.fts_integrity(), "");
  EXPECT_EQ(db().get_track(id).error().kind(), DbErrorKind::NoRow);
}

TEST_F(TracksTest, DeletingAnUnknownIdFailsWithNoRowAndChangesNothing) {
  insert(minimal_track("/a.wav"));
  // Unlike the metadata updates, which accept an unknown id, a delete that matches no track is
  // reported as an error.
  auto r = db().delete_track(12345);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbErrorKind::NoRow);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), 1);
  EXPECT_EQ(raw().fts_integrity(), "");
}

TEST_F(TracksTest, AFailingFullTextInsertLeavesNoTrackRow) {
  // Replace the full-text table with one that refuses every row, so that the
  // second statement of the insert fails after the first has run.
  const auto r = raw();
  r.exec("DROP TABLE tracks_fts");
  // The replacement has the title, artist, album and genre columns, so the insert gets as far as
  // the trigger and fails with the trigger's message instead of one about a missing table or
  // column.
  r.exec("CREATE TABLE tracks_fts (title, artist, album, genre)");
  r.exec("CREATE TRIGGER refuse BEFORE INSERT ON tracks_fts BEGIN SELECT RAISE(ABORT, 'index offline'); END");

  auto res = db().insert_track(minimal_track("/half.wav"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "index offline");
  // RAISE(ABORT) undoes only the statement that fired it. The track row written just before
  // disappears only if both statements share a transaction that is rolled back.
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM tracks"), 0);
  EXPECT_FALSE(*db().track_exists("/half.wav"));
}

TEST_F(TracksTest, ADeleteFailingPartWayLeavesTheTrackItsLinksAndItsIndexRow) {
  const auto id = insert(minimal_track("/stays.wav", "Stays"));
  const auto r = raw();
  const std::string ids = std::to_string(id);
  r.exec("INSERT INTO crates (name, created_at, updated_at) VALUES ('c', 't', 't')");
  r.exec("INSERT INTO crate_tracks (crate_id, track_id, added_at) VALUES (1, " + ids + ", 't')");
  r.exec("INSERT INTO track_enrichment (track_id, source, synced_at) VALUES (" + ids + ", 'x', 't')");
  // Blocking a single dependent table is enough to stop the delete partway. The checks below then
  // look at the track, at a link in another table and at the index.
  r.exec("CREATE TRIGGER refuse BEFORE DELETE ON track_enrichment BEGIN SELECT RAISE(ABORT, 'locked row'); END");

  auto res = db().delete_track(id);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "locked row");
  EXPECT_TRUE(db().get_track(id));
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM crate_tracks WHERE track_id = " + ids), 1);
  EXPECT_EQ(r.fts_matches("stays"), 1);
  EXPECT_EQ(r.fts_integrity(), "");

  // With the trigger gone the same delete must succeed, so the failed attempt may not leave a
  // transaction open or the index out of step.
  r.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(db().delete_track(id));
  EXPECT_EQ(r.fts_integrity(), "");
}

TEST_F(TracksTest, ClearAllRemovesTracksAndTheirRowsButKeepsTheRest) {
  // Clearing an empty library succeeds with a count of zero and is not treated as a missing row.
  EXPECT_EQ(*db().clear_all_tracks(), 0u);
  const auto a = insert(minimal_track("/a.wav", "Alpha"));
  insert(minimal_track("/b.wav", "Beta"));
  const auto r = raw();
  r.exec("INSERT INTO cue_points (track_id, position, type, created_at) VALUES (" + std::to_string(a) +
         ", 1.0, 'memory', 't')");
  r.exec("INSERT INTO tags (name, created_at) VALUES ('dark', 't')");
  r.exec("INSERT INTO track_tags VALUES (" + std::to_string(a) + ", 1)");
  r.exec("INSERT INTO playlists (name, created_at, updated_at) VALUES ('p', 't', 't')");
  ASSERT_TRUE(db().set_setting("keep", "me"));

  // The count covers tracks only: the cue point and the tag link also go, yet the result is 2.
  EXPECT_EQ(*db().clear_all_tracks(), 2u);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM tracks"), 0);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM cue_points"), 0);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM track_tags"), 0);
  // The tag itself stays although its link to the track is gone, and so does the playlist, because
  // neither belongs to one track.
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM playlists"), 1);
  EXPECT_EQ(*db().get_setting("keep"), "me");
  // OR is full-text query syntax, so zero means that neither title is still indexed.
  EXPECT_EQ(r.fts_matches("alpha OR beta"), 0);
  EXPECT_EQ(r.fts_integrity(), "");
}

TEST_F(TracksTest, DeletingACrateThatIsStillAParentFailsWithTheForeignKeyError) {
  const auto r = raw();
  r.exec("INSERT INTO crates (id, name, created_at, updated_at) VALUES (1, 'parent', 't', 't')");
  r.exec("INSERT INTO crates (id, name, parent_id, created_at, updated_at) VALUES (2, 'child', 1, 't', 't')");
  // The delete runs on the handle's own connection because SQLite enforces foreign keys per
  // connection. The expected error therefore shows that enforcement is on there, and that
  // with_conn passes on a failure even when the callback returns nothing.
  auto res = detail::with_conn(db(), [](sqlite3* conn) { detail::execute(conn, "DELETE FROM crates WHERE id = 1"); });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace torvex::database::test

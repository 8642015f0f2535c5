/*
 * Exercises the calls that change a stored track: single fields, batches of MusicBrainz ids, and
 * metadata taken from a MusicBrainz recording. One shared table of named updates is run against
 * unknown ids, a fresh track and a group of tracks. Results are checked through the database
 * handle and, where storage or the full-text index matters, through raw SQL. A metadata update
 * changes indexed text, so row and index must change together, and triggers that abort a statement
 * show what remains after a failure.
 */
#include <functional>
#include <vector>

#include "db_fixture.h"
#include "models/musicbrainz.h"

namespace torvex::database::test {
namespace {

using TrackUpdatesTest = LibraryTest;

// Credits and releases stay unset here; tests that need them assign them afterwards.
models::MusicBrainzRecording recording(std::string id, std::string title) {
  models::MusicBrainzRecording r;
  r.id = std::move(id);
  r.title = std::move(title);
  return r;
}

models::MusicBrainzRelease release(std::string title, std::optional<std::string> date) {
  models::MusicBrainzRelease r;
  // The id is built before the title is moved from; swapping these lines would build it from a
  // moved-from string.
  r.id = "rel-" + title;
  r.title = std::move(title);
  r.date = std::move(date);
  return r;
}

models::MusicBrainzArtistCredit credit(std::string name) {
  models::MusicBrainzArtistCredit c;
  c.artist.id = "art-" + name;
  c.artist.name = std::move(name);
  return c;
}

// Tests compare the name to pick out updates that need other treatment, so renaming an entry means
// changing those comparisons too.
struct NamedUpdate {
  const char* name;
  std::function<DbResult<void>(const Database&, std::int64_t)> run;
};

// Every single-field update, with a value that differs from a fresh track.
std::vector<NamedUpdate> field_updates() {
  // The order matters to tests that run the whole list on one track. The fingerprint is written
  // twice and ends as AQAB, and the MusicBrainz id goes from mb-1 to mb-2, so the last write
  // decides what is read back.
  return {
      {"update_bpm", [](const Database& db, std::int64_t id) { return db.update_bpm(id, 126.5); }},
      {"update_key", [](const Database& db, std::int64_t id) { return db.update_key(id, "8A"); }},
      {"update_energy", [](const Database& db, std::int64_t id) { return db.update_energy(id, 0.8); }},
      {"update_fingerprint", [](const Database& db, std::int64_t id) { return db.update_fingerprint(id, "AQAA"); }},
      {"update_stems_model", [](const Database& db, std::int64_t id) { return db.update_stems_model(id, "htdemucs"); }},
      {"set_track_color", [](const Database& db, std::int64_t id) { return db.set_track_color(id, 3); }},
      {"update_track_loudness",
       [](const Database& db, std::int64_t id) { return db.update_track_loudness(id, -9.0, -0.5); }},
      {"update_fingerprint_and_mbid",
       [](const Database& db, std::int64_t id) { return db.update_fingerprint_and_mbid(id, "AQAB", "mb-1"); }},
      {"update_musicbrainz_id",
       [](const Database& db, std::int64_t id) { return db.update_musicbrainz_id(id, "mb-2"); }},
      {"update_track_artwork",
       [](const Database& db, std::int64_t id) { return db.update_track_artwork(id, "/art/abc.jpg"); }},
      {"update_track_metadata_from_mb",
       [](const Database& db, std::int64_t id) {
         return db.update_track_metadata_from_mb(id, recording("mb-3", "New Title"));
       }},
  };
}

TEST_F(TrackUpdatesTest, AnUnknownTrackIdIsTheNoRowErrorOnlyWhereThatIsTheRule) {
  const auto id = insert(minimal_track("/keep.wav", "Keep"));
  const auto before = *db().get_track(id);
  // These three report success when no row matches. An update added to field_updates() is expected
  // to give NoRow unless its name is listed here.
  const std::vector<std::string> tolerant = {"update_musicbrainz_id", "update_track_artwork",
                                             "update_track_metadata_from_mb"};
  for (const auto& u : field_updates()) {
    // Only one track exists, so an id 1000 higher matches nothing.
    auto res = u.run(db(), id + 1000);
    const bool is_tolerant = std::find(tolerant.begin(), tolerant.end(), u.name) != tolerant.end();
    if (is_tolerant) {
      EXPECT_TRUE(res) << u.name << ": " << res.error().to_string();
    } else {
      ASSERT_FALSE(res) << u.name;
      EXPECT_EQ(res.error().kind(), DbErrorKind::NoRow) << u.name;
      EXPECT_EQ(res.error().to_string(), "Query returned no rows") << u.name;
    }
  }
  // Comparing the whole track shows that no update fell through to the existing row, including
  // those that reported success.
  EXPECT_EQ(*db().get_track(id), before);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM tracks"), 1);
  EXPECT_EQ(raw().fts_integrity(), "");
}

TEST_F(TrackUpdatesTest, EachUpdateWritesItsOwnColumnsAsGiven) {
  const auto id = insert(minimal_track("/t.wav", "T"));
  for (const auto& u : field_updates()) {
    // This one would replace the title and the MusicBrainz id, which are checked below with the
    // values left by the other updates.
    if (std::string(u.name) == "update_track_metadata_from_mb") continue;
    ASSERT_TRUE(u.run(db(), id)) << u.name;
  }
  const auto t = *db().get_track(id);
  EXPECT_EQ(t.bpm, 126.5f);
  EXPECT_EQ(t.key, "8A");
  EXPECT_EQ(t.energy, 0.8);
  EXPECT_EQ(t.fingerprint, "AQAB");
  EXPECT_EQ(t.stems_model, "htdemucs");
  EXPECT_EQ(t.color_label, 3);
  EXPECT_EQ(t.loudness_lufs, -9.0);
  EXPECT_EQ(t.loudness_peak_dbtp, -0.5);
  EXPECT_EQ(t.musicbrainz_id, "mb-2");
  EXPECT_EQ(t.artwork_path, "/art/abc.jpg");
  EXPECT_EQ(t.title, "T");
  // Values are stored unchecked, and BPM as a 64-bit real.
  ASSERT_TRUE(db().update_bpm(id, 123.456));
  ASSERT_TRUE(db().update_energy(id, -4.0));
  // Narrowing to float before storing would show up here as extra digits, about 123.4560013,
  // instead of 123.456. The narrowing happens only when the track is read, as the next check
  // shows.
  EXPECT_EQ(raw().text("SELECT typeof(bpm) || ' ' || bpm FROM tracks"), "real 123.456");
  EXPECT_EQ(db().get_track(id)->bpm, 123.456f);
  EXPECT_EQ(db().get_track(id)->energy, -4.0);
}

TEST_F(TrackUpdatesTest, AbsentValuesClearTheirColumns) {
  const auto id = insert(minimal_track("/t.wav"));
  // The columns are filled first, since clearing a column that is already null would prove
  // nothing.
  ASSERT_TRUE(db().update_stems_model(id, "htdemucs"));
  ASSERT_TRUE(db().set_track_color(id, 2));
  ASSERT_TRUE(db().update_fingerprint_and_mbid(id, "AQAA", "mb"));
  EXPECT_EQ(*db().get_stems_model(id), "htdemucs");

  ASSERT_TRUE(db().update_stems_model(id, std::nullopt));
  ASSERT_TRUE(db().set_track_color(id, std::nullopt));
  // Only the id is optional in this call; the fingerprint is still written.
  ASSERT_TRUE(db().update_fingerprint_and_mbid(id, "AQAA", std::nullopt));
  EXPECT_EQ(*db().get_stems_model(id), std::nullopt);
  // Cleared fields must still appear in the JSON, as keys with a null value.
  const auto json = foundation::to_json_value(*db().get_track(id));
  EXPECT_TRUE(json.at("color_label").is_null());
  EXPECT_TRUE(json.at("stems_model").is_null());
  EXPECT_TRUE(json.at("musicbrainz_id").is_null());
  // The id was already cleared through the combined call, so it is set again to show that the
  // dedicated call can clear it too.
  ASSERT_TRUE(db().update_musicbrainz_id(id, "mb"));
  ASSERT_TRUE(db().update_musicbrainz_id(id, std::nullopt));
  EXPECT_EQ(db().get_track(id)->musicbrainz_id, std::nullopt);

  // A track without a stems model gives an empty value, but a missing track gives an error, so
  // callers can tell the two apart.
  auto missing = db().get_stems_model(id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DbErrorKind::NoRow);
}

TEST_F(TrackUpdatesTest, BatchMusicBrainzIdsCountsTheRowsItChanged) {
  const auto a = insert(minimal_track("/a.wav"));
  const auto c = insert(minimal_track("/c.wav"));
  // The middle pair names no existing track. It is skipped without an error and left out of the
  // count, so three pairs give 2 and the last one is still applied.
  const std::vector<std::pair<std::int64_t, std::string>> pairs = {{a, "mb-a"}, {c + 100, "mb-x"}, {c, "mb-c"}};
  EXPECT_EQ(*db().batch_update_musicbrainz_ids(pairs), 2u);
  EXPECT_EQ(db().get_track(a)->musicbrainz_id, "mb-a");
  EXPECT_EQ(db().get_track(c)->musicbrainz_id, "mb-c");
  EXPECT_EQ(*db().batch_update_musicbrainz_ids({}), 0u);
}

TEST_F(TrackUpdatesTest, ABatchStopsAtItsFirstFailureAndKeepsTheUpdatesBeforeIt) {
  const auto a = insert(minimal_track("/a.wav"));
  const auto b = insert(minimal_track("/b.wav"));
  const auto r = raw();
  // The trigger rejects only the value 'bad', so the batch fails at a chosen pair while other
  // updates of the same column go through.
  r.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF musicbrainz_id ON tracks WHEN NEW.musicbrainz_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The first pair stays written, so the batch is not all or nothing. The third pair would have
  // given track b a valid id; b staying empty shows that nothing runs after the failure.
  const std::vector<std::pair<std::int64_t, std::string>> pairs = {{a, "mb-a"}, {b, "bad"}, {b, "mb-b"}};
  auto res = db().batch_update_musicbrainz_ids(pairs);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "refused");
  EXPECT_EQ(db().get_track(a)->musicbrainz_id, "mb-a");
  EXPECT_EQ(db().get_track(b)->musicbrainz_id, std::nullopt);
}

TEST_F(TrackUpdatesTest, ARecordingWithoutCreditsOrReleasesFillsTheUnknownNames) {
  models::Track t = minimal_track("/t.wav", "Old");
  // Year and genre are filled to show the difference: a recording without releases clears the
  // year, while the genre is left alone.
  t.year = 1987;
  t.genre = "House";
  const auto id = insert(t);
  ASSERT_TRUE(db().update_track_metadata_from_mb(id, recording("mb-rec", "Fresh")));
  const auto back = *db().get_track(id);
  EXPECT_EQ(back.title, "Fresh");
  EXPECT_EQ(back.artist, "Unknown Artist");
  EXPECT_EQ(back.album, "Unknown Album");
  EXPECT_EQ(back.year, std::nullopt);
  EXPECT_EQ(back.musicbrainz_id, "mb-rec");
  EXPECT_EQ(back.genre, "House");
  // An empty credit list is no credit either.
  auto empty = recording("mb-rec", "Fresh");
  // Both lists are now present but empty, a different state from unset, and taking the first
  // element without checking for emptiness would fail here.
  empty.artist_credit.emplace();
  empty.releases.emplace();
  ASSERT_TRUE(db().update_track_metadata_from_mb(id, empty));
  EXPECT_EQ(db().get_track(id)->artist, "Unknown Artist");
}

TEST_F(TrackUpdatesTest, TheFirstCreditAndTheFirstReleaseDecideArtistAlbumAndYear) {
  const auto id = insert(minimal_track("/t.wav", "Old"));
  struct Case {
    std::optional<std::string> date;
    std::optional<std::int32_t> year;
  };
  // The expected years fit reading the part before the first hyphen as a whole signed 32-bit
  // number, with one leading plus allowed. "2003-07" gives 2003, "-2003" has nothing before its
  // hyphen, "20O3" contains a letter O, and 2147483648 is one above the largest value that fits.
  const std::vector<Case> cases = {
      {"1999-05-01", 1999},
      {"1999", 1999},
      {"2003-07", 2003},
      {"+2001-01", 2001},
      {"abcd", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"-2003", std::nullopt},
      {"20O3", std::nullopt},
      {"2147483648", std::nullopt},
      {"2147483647", 2147483647},
      {" 1999", std::nullopt},
      {"++1999", std::nullopt},
  };
  // All cases reuse one track, so an unreadable date must also clear the year left by the case
  // before: "abcd" follows 2001 and has to end up absent.
  for (const auto& c : cases) {
    auto rec = recording("mb", "Title");
    rec.artist_credit = {credit("First"), credit("Second")};
    // The second release carries a valid earlier year. It must not be used, even when the first
    // release has no readable date.
    rec.releases = {release("Primary", c.date), release("Earlier", "1970")};
    ASSERT_TRUE(db().update_track_metadata_from_mb(id, rec));
    const auto back = *db().get_track(id);
    EXPECT_EQ(back.artist, "First");
    EXPECT_EQ(back.album, "Primary");
    EXPECT_EQ(back.year, c.year) << (c.date ? *c.date : "(no date)");
  }
}

TEST_F(TrackUpdatesTest, AfterAMetadataUpdateTheNewTitleIsFoundAndTheOldOneIsNot) {
  models::Track t = minimal_track("/t.wav", "Ancient Melody");
  t.genre = "Techno";
  const auto id = insert(t);
  insert(minimal_track("/other.wav", "Unrelated"));
  auto rec = recording("mb-1", "Brand Newsong");
  rec.artist_credit = {credit("Kavra")};
  rec.releases = {release("Signals", "2020-01-01")};
  ASSERT_TRUE(db().update_track_metadata_from_mb(id, rec));

  // Returns ids in the order the search gives them and assumes the search succeeded, because the
  // result is dereferenced unchecked.
  auto hits = [&](const char* q) {
    std::vector<std::int64_t> ids;
    for (const auto& h : *db().search_tracks(q)) ids.push_back(*h.id);
    return ids;
  };
  EXPECT_EQ(hits("newsong"), std::vector<std::int64_t>{id});
  // The two words sit in different columns, artist and album, so a search has to combine terms
  // across the whole row.
  EXPECT_EQ(hits("kavra signals"), std::vector<std::int64_t>{id});
  EXPECT_EQ(hits("techno"), std::vector<std::int64_t>{id});  // the genre stays indexed
  EXPECT_TRUE(hits("ancient").empty());
  EXPECT_TRUE(hits("melody").empty());
  const auto r = raw();
  EXPECT_EQ(r.fts_matches("artist"), 1);  // the other track keeps its artist
  EXPECT_EQ(r.fts_integrity(), "");
}

TEST_F(TrackUpdatesTest, AMetadataUpdateThatFailsPartWayChangesNeitherTheRowNorTheIndex) {
  const auto id = insert(minimal_track("/t.wav", "Ancient Melody"));
  const auto before = *db().get_track(id);
  const auto r = raw();
  // The full-text row is rewritten first; make the track row's update fail.
  r.exec("CREATE TRIGGER refuse BEFORE UPDATE OF title ON tracks BEGIN SELECT RAISE(ABORT, 'row locked'); END");
  auto rec = recording("mb-1", "Brand Newsong");
  rec.artist_credit = {credit("Kavra")};
  auto res = db().update_track_metadata_from_mb(id, rec);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "row locked");
  // Undoing the row alone would not be enough: the old title must still be found, and neither the
  // new title nor the new artist may be.
  EXPECT_EQ(*db().get_track(id), before);
  EXPECT_EQ(r.fts_matches("ancient"), 1);
  EXPECT_EQ(r.fts_matches("newsong"), 0);
  EXPECT_EQ(r.fts_matches("kavra"), 0);
  EXPECT_EQ(r.fts_integrity(), "");

  r.exec("DROP TRIGGER refuse");
  // The same call succeeds once the trigger is gone, so the failed attempt left nothing behind
  // that blocks a retry.
  ASSERT_TRUE(db().update_track_metadata_from_mb(id, rec));
  EXPECT_EQ(r.fts_matches("newsong"), 1);
  EXPECT_EQ(r.fts_integrity(), "");
}

TEST_F(TrackUpdatesTest, FieldEditsLeaveTheFullTextIndexConsistentThroughUpdatesAndDeletes) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    models::Track t = minimal_track("/t" + std::to_string(i) + ".wav", "Song " + std::to_string(i));
    t.genre = "House";
    ids.push_back(insert(t));
  }
  for (const auto id : ids) {
    for (const auto& u : field_updates()) {
      // Leaving this out keeps every title as "Song n", which the count of 6 below relies on.
      if (std::string(u.name) == "update_track_metadata_from_mb") continue;
      ASSERT_TRUE(u.run(db(), id)) << u.name;
    }
  }
  const auto r = raw();
  EXPECT_EQ(r.fts_matches("song"), 6);
  EXPECT_EQ(r.fts_integrity(), "");
  auto rec = recording("mb", "Renamed");
  rec.releases = {release("Album X", "2001")};
  ASSERT_TRUE(db().update_track_metadata_from_mb(ids[0], rec));
  ASSERT_TRUE(db().update_track_metadata_from_mb(ids[1], rec));
  ASSERT_TRUE(db().delete_track(ids[1]));
  ASSERT_TRUE(db().delete_track(ids[2]));
  // Success is expected because this update tolerates unknown ids, but it must not add an index
  // entry for a row that no longer exists.
  ASSERT_TRUE(db().update_track_metadata_from_mb(ids[2], rec));  // deleted: changes nothing
  EXPECT_EQ(r.fts_integrity(), "");
  // Tracks 0 and 1 were renamed, then 1 and 2 deleted. That leaves track 0 as "Renamed" and tracks
  // 3, 4 and 5 as songs, so the counts are 1 and 3, and all four survivors still match their
  // genre.
  EXPECT_EQ(r.fts_matches("renamed"), 1);
  EXPECT_EQ(r.fts_matches("song"), 3);
  EXPECT_EQ(r.fts_matches("house"), 4);
}

TEST_F(TrackUpdatesTest, StoredMusicBrainzMetadataIsAbsentForATrackAndNoRowForNone) {
  const auto id = insert(minimal_track("/t.wav"));
  // Success with an empty value means that the track exists but has no stored metadata.
  EXPECT_EQ(*db().get_musicbrainz_metadata(id), std::nullopt);
  auto missing = db().get_musicbrainz_metadata(id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DbErrorKind::NoRow);
}

}  // namespace
}  // namespace torvex::database::test

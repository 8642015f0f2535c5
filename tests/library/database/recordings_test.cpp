/*
 * Checks recording sessions and the chapters that belong to them, from insertion through
 * completion, failure and deletion. A session is stored under an id given by the caller, and
 * chapters refer to it by that id. The tests write through db() and use the raw connection to
 * plant values outside the normal range or to count what is left.
 */
#include <gtest/gtest.h>

#include "library/database/db_fixture.h"

namespace torvex::database {
namespace {

using models::Chapter;
using models::ChapterKind;

// Builds a chapter whose source follows from its kind: announce for a marker, deck_play for a
// track. Artist, track path and deck stay unset for the caller to fill in.
Chapter chapter(ChapterKind kind, std::string title, std::uint64_t start_ms) {
  Chapter c;
  c.kind = kind;
  c.title = std::move(title);
  c.source = kind == ChapterKind::Marker ? "announce" : "deck_play";
  c.start_ms = start_ms;
  return c;
}

using RecordingRows = test::LibraryTest;

TEST_F(RecordingRows, NewSessionReadsBackRecordingWithoutStopValues) {
  ASSERT_TRUE(db().recording_insert_session("S", "Set", "/r/a.wav", "wav", 48000, 24, 1700000000000));
  auto row = db().recording_session("S");
  // The outer result tells whether the query worked and the inner optional whether the session
  // exists, so both need checking before the double dereference.
  ASSERT_TRUE(row && *row);
  const auto& r = **row;
  EXPECT_EQ(r.id, "S");
  EXPECT_EQ(r.title, "Set");
  EXPECT_EQ(r.output_path, "/r/a.wav");
  EXPECT_EQ(r.format, "wav");
  EXPECT_EQ(r.sample_rate, 48000u);
  EXPECT_EQ(r.bit_depth, 24u);
  EXPECT_EQ(r.started_at_ms, 1700000000000);
  EXPECT_EQ(r.status, "recording");
  EXPECT_FALSE(r.stopped_at_ms);
  EXPECT_EQ(r.duration_ms, 0);
  EXPECT_EQ(r.chapter_count, 0);
  // A second insert under a used id fails instead of replacing the row.
  EXPECT_FALSE(db().recording_insert_session("S", "Again", "/r/b.wav", "wav", 48000, 24, 1));
}

TEST_F(RecordingRows, ChaptersCountTracksOnlyAndComeBackByTimeThenInsertion) {
  ASSERT_TRUE(db().recording_insert_session("S", "Set", "/r/a.wav", "wav", 48000, 24, 1));
  Chapter second = chapter(ChapterKind::Track, "B", 5000);
  second.artist = "Aya";
  second.track_path = "/m/b.flac";
  second.deck = "b";
  ASSERT_TRUE(db().recording_add_chapter("S", second));
  ASSERT_TRUE(db().recording_add_chapter("S", chapter(ChapterKind::Track, "A", 0)));
  ASSERT_TRUE(db().recording_add_chapter("S", chapter(ChapterKind::Marker, "Hello", 5000)));
  auto row = db().recording_session("S");
  ASSERT_TRUE(row && *row);
  // Three chapters are stored, but the marker is not counted.
  EXPECT_EQ((*row)->chapter_count, 2);
  auto list = db().recording_chapters("S");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Start times were inserted as 5000, 0, 5000. A comes first, and the two at 5000 keep their
  // insertion order, B before the marker.
  EXPECT_EQ((*list)[0].title, "A");
  EXPECT_EQ((*list)[1], second);
  EXPECT_EQ((*list)[2].kind, ChapterKind::Marker);
}

TEST_F(RecordingRows, KindOtherThanLowerCaseMarkerReadsAsTrackAndNegativeStartAsZero) {
  // The chapter is planted without a session row, and the list is read all the same. The kind
  // differs from marker only by its capital letter, and -5 has no place in an unsigned start time.
  raw().exec(
      "INSERT INTO recording_chapters (session_id, kind, title, source, start_ms) "
      "VALUES ('S', 'Marker', 't', 'x', -5)");
  auto list = db().recording_chapters("S");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].kind, ChapterKind::Track);
  EXPECT_EQ((*list)[0].start_ms, 0u);
}

TEST_F(RecordingRows, SessionsAreNewestFirstAndLimitZeroGivesOne) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db().recording_insert_session("S" + std::to_string(i), "", "/r.wav", "wav", 48000, 24, 100 + i));
  }
  // A limit of 0 is raised to 1 and does not mean unlimited or none. The start times are 100, 101
  // and 102, so S2 is the newest.
  auto one = db().recording_sessions(0);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, "S2");
  auto all = db().recording_sessions(10);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].id, "S0");
}

TEST_F(RecordingRows, UpdatesSetStopValuesAacAndFailure) {
  ASSERT_TRUE(db().recording_insert_session("S", "Set", "/r/a.wav", "wav+aac", 48000, 24, 1));
  ASSERT_TRUE(db().recording_set_title("S", "New"));
  ASSERT_TRUE(db().recording_mark_complete("S", 9, 5000, 240000, 3, "complete"));
  ASSERT_TRUE(db().recording_set_aac("S", std::nullopt, std::string("boom")));
  // Both columns are written on each call, so passing no error here clears the boom stored just
  // before.
  ASSERT_TRUE(db().recording_set_aac("S", std::string("/r/a.m4a"), std::nullopt));
  auto row = db().recording_session("S");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->title, "New");
  EXPECT_EQ((*row)->stopped_at_ms, 9);
  EXPECT_EQ((*row)->duration_ms, 5000);
  EXPECT_EQ((*row)->frames, 240000);
  EXPECT_EQ((*row)->dropped_frames, 3);
  EXPECT_EQ((*row)->status, "complete");
  EXPECT_EQ((*row)->aac_path, "/r/a.m4a");
  EXPECT_FALSE((*row)->aac_error);

  ASSERT_TRUE(db().recording_mark_failed("S", 10, 1000, 48000, 0, "finalize rename: x"));
  row = db().recording_session("S");
  EXPECT_EQ((*row)->status, "failed");
  // The failure reason goes into aac_error, the column that also holds an encoding error.
  EXPECT_EQ((*row)->aac_error, "finalize rename: x");
  // Updating an id that does not exist succeeds, unlike the playlist calls, which report that no
  // row was returned.
  EXPECT_TRUE(db().recording_mark_complete("missing", 1, 1, 1, 1, "complete"));
}

TEST_F(RecordingRows, DeleteRemovesChaptersAndSessionAndUnknownIdSucceeds) {
  ASSERT_TRUE(db().recording_insert_session("S", "Set", "/r/a.wav", "wav", 48000, 24, 1));
  ASSERT_TRUE(db().recording_add_chapter("S", chapter(ChapterKind::Track, "A", 0)));
  ASSERT_TRUE(db().recording_delete("S"));
  auto row = db().recording_session("S");
  ASSERT_TRUE(row);
  // An absent session is a successful lookup with an empty optional, not an error.
  EXPECT_FALSE(*row);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM recording_chapters"), 0);
  EXPECT_TRUE(db().recording_delete("nope"));
}

TEST_F(RecordingRows, SampleRateOutsideU32NarrowsToZeroOrLowBits) {
  raw().exec(
      "INSERT INTO recording_sessions (id, output_path, started_at_ms, sample_rate, bit_depth) "
      "VALUES ('S', '/x.wav', 1, -1, 4294967297)");
  auto row = db().recording_session("S");
  ASSERT_TRUE(row && *row);
  // The two ends differ: a negative value becomes 0, while one that is too large keeps its low 32
  // bits, so 4294967297, which is 2^32 + 1, reads as 1.
  EXPECT_EQ((*row)->sample_rate, 0u);
  EXPECT_EQ((*row)->bit_depth, 1u);
}

}  // namespace
}  // namespace torvex::database

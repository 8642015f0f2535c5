/*
 * Checks how a stored track row becomes a models::Track, above all when a column holds something
 * unexpected. Each test inserts an ordinary track through the database handle, overwrites columns
 * with raw SQL, and reads the result back, mostly through map() in the full or short form. A value
 * of the wrong type must fail the read with an exact message, while text that is not valid UTF-8
 * must be repaired and returned.
 */
#include <fmt/format.h>

#include "database/detail/track_row_mapper.h"
#include "db_fixture.h"

namespace torvex::database::test {
namespace {

using detail::Row;
using detail::Statement;
using detail::TrackRowMapper;

class TrackRowMapperTest : public LibraryTest {
 protected:
  // Maps the track with that id through the given form.
  DbResult<models::Track> map(std::int64_t id, TrackRowMapper::Form form) {
    return detail::with_conn(db(), [&](sqlite3* conn) {
      // The SELECT list and the mapper must use the same form, because the column positions come
      // from this list and the mapper is told only the form.
      const auto columns = form == TrackRowMapper::Form::Full ? detail::kTrackColumnsFull : detail::kTrackColumnsShort;
      Statement stmt(conn, fmt::format("SELECT {} FROM tracks WHERE id = ?1", columns));
      stmt.bind(id);
      return stmt.query_row([&](const Row& row) { return TrackRowMapper::map(row, form); });
    });
  }

  // Stores a raw SQL value into one column of the track behind the handle's back.
  void store(std::int64_t id, const std::string& column, const std::string& sql_value) {
    // The value is spliced in as SQL, so the caller chooses the literal type: 5 is an integer,
    // while text needs its own quotes, as in 'htdemucs'.
    raw().exec(fmt::format("UPDATE tracks SET {} = {} WHERE id = {}", column, sql_value, id));
  }
};

TEST_F(TrackRowMapperTest, ShortFormLeavesStemsColourAndLoudnessAbsent) {
  const auto id = insert(minimal_track("/x.wav"));
  store(id, "stems_model", "'htdemucs'");
  store(id, "color_label", "5");
  store(id, "loudness_lufs", "-9.0");
  store(id, "loudness_peak_dbtp", "-1.0");
  const auto full = *map(id, TrackRowMapper::Form::Full);
  EXPECT_EQ(full.stems_model, "htdemucs");
  EXPECT_EQ(full.color_label, 5);
  EXPECT_EQ(full.loudness_lufs, -9.0);
  EXPECT_EQ(full.loudness_peak_dbtp, -1.0);
  // The same filled row is read again, so the absent values below come from the short form and not
  // from empty columns.
  const auto brief = *map(id, TrackRowMapper::Form::Short);
  EXPECT_EQ(brief.stems_model, std::nullopt);
  EXPECT_EQ(brief.color_label, std::nullopt);
  EXPECT_EQ(brief.loudness_lufs, std::nullopt);
  EXPECT_EQ(brief.loudness_peak_dbtp, std::nullopt);
  EXPECT_EQ(brief.path, "/x.wav");
}

TEST_F(TrackRowMapperTest, StoredValuesConvertByFieldType) {
  const auto id = insert(minimal_track("/x.wav"));
  store(id, "bpm", "123.456");
  EXPECT_EQ(map(id, TrackRowMapper::Form::Full)->bpm, 123.456f);
  store(id, "bpm", "120");
  EXPECT_EQ(map(id, TrackRowMapper::Form::Full)->bpm, 120.0f);
  store(id, "duration", "200");
  EXPECT_EQ(map(id, TrackRowMapper::Form::Full)->duration, 200.0);
  store(id, "energy", "1");
  EXPECT_EQ(map(id, TrackRowMapper::Form::Full)->energy, 1.0);
}

struct BadValue {
  const char* column;
  const char* sql_value;
  const char* error;
  DbErrorKind kind;
};

TEST_F(TrackRowMapperTest, ValuesThatDoNotFitFailTheRowInBothForms) {
  // Both forms must report the same index, so these columns have to keep their zero-based
  // positions in both SELECT lists. 1099511627776 is 2^40, an integer by type but too large for a
  // 32-bit year, hence the separate error kind.
  const BadValue cases[] = {
      {"year", "'1999-05'", "Invalid column type Text at index: 6, name: year", DbErrorKind::InvalidColumnType},
      {"year", "1999.5", "Invalid column type Real at index: 6, name: year", DbErrorKind::InvalidColumnType},
      {"year", "1099511627776", "Integer 1099511627776 out of range at index 6", DbErrorKind::IntegerOutOfRange},
      {"play_count", "NULL", "Invalid column type Null at index: 21, name: play_count", DbErrorKind::InvalidColumnType},
      {"duration", "'long'", "Invalid column type Text at index: 9, name: duration", DbErrorKind::InvalidColumnType},
      {"bpm", "x'01'", "Invalid column type Blob at index: 17, name: bpm", DbErrorKind::InvalidColumnType},
      {"file_size", "1.5", "Invalid column type Real at index: 13, name: file_size", DbErrorKind::InvalidColumnType},
      {"title", "x'41FF'", "Invalid column type Blob at index: 2, name: title", DbErrorKind::InvalidColumnType},
  };
  for (const auto& c : cases) {
    // Paths are unique, and year appears three times, so the value is part of the path as well.
    const auto id = insert(minimal_track(std::string("/bad-") + c.column + c.sql_value));
    store(id, c.column, c.sql_value);
    for (auto form : {TrackRowMapper::Form::Full, TrackRowMapper::Form::Short}) {
      auto r = map(id, form);
      ASSERT_FALSE(r) << c.column << " = " << c.sql_value;
      EXPECT_EQ(r.error().to_string(), c.error);
      EXPECT_EQ(r.error().kind(), c.kind);
    }
  }
}

TEST_F(TrackRowMapperTest, TextThatIsNotUtf8ReadsWithReplacementCharactersInBothForms) {
  const auto id = insert(minimal_track("/placeholder.wav"));
  // "/music/caf\xE9.mp3" as an older build stored a Latin-1 file name, and
  // a tag cut inside a two-byte sequence.
  store(id, "path", "CAST(x'2F6D757369632F636166E92E6D7033' AS TEXT)");
  // The cast keeps the bytes but makes them text; a bare x'41FF' would stay a blob and fail the
  // row. Here 41 FF 42 reads as A, one replacement character, B.
  store(id, "title", "CAST(x'41FF42' AS TEXT)");
  store(id, "genre", "CAST(x'486F757365C3' AS TEXT)");
  store(id, "stems_model", "CAST(x'80' AS TEXT)");
  for (auto form : {TrackRowMapper::Form::Full, TrackRowMapper::Form::Short}) {
    auto r = map(id, form);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->path, "/music/caf\uFFFD.mp3");
    EXPECT_EQ(r->title, "A\uFFFDB");
    EXPECT_EQ(r->genre, "House\uFFFD");
    EXPECT_EQ(r->artist, "Artist");
  }
  EXPECT_EQ(map(id, TrackRowMapper::Form::Full)->stems_model, "\uFFFD");
}

TEST_F(TrackRowMapperTest, OneBadRowFailsAWholeListQuery) {
  insert(minimal_track("/good.wav"));
  const auto bad = insert(minimal_track("/bad.wav"));
  store(bad, "year", "'1999-05'");
  // The valid row does not rescue the query: the list is an error, not a shorter list.
  auto all = db().get_all_tracks();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(), "Invalid column type Text at index: 6, name: year");
}

}  // namespace
}  // namespace torvex::database::test

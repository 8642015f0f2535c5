/*
 * Seeds a library database with one analysed track: the same tempo and length shape the generated
 * audio file and the inserted record, so the two agree.
 */
#include "Torvex_DJ/support/library_rows.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/analysable_track.h"
#include "support/tracks.h"

namespace torvex::test {

bool add_analysed_row(const std::filesystem::path& db_path, const std::filesystem::path& folder, const AnalysedRow& row) {
  auto db = database::Database::open(db_path);
  EXPECT_TRUE(db) << db.error().to_string();
  // EXPECT records the failure but goes on, so this return keeps the missing database from being
  // used.
  if (!db) return false;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (row.title + ".wav");
  write_analysable_track(file, row.bpm, row.seconds);
  models::Track t = minimal_track(file.string(), row.title);
  t.artist = row.artist;
  t.duration = row.seconds;
  t.bpm = static_cast<float>(row.bpm);
  t.key = row.key;
  t.energy = 5.0;
  auto id = db->insert_track(t);
  EXPECT_TRUE(id) << id.error().to_string();
  return static_cast<bool>(id);
}

}  // namespace torvex::test

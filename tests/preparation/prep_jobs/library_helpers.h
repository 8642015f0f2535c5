#pragma once

// The library of a test's data folder, opened and filled as the job tests
// need it.

#include <cstdint>
#include <filesystem>

#include "database/database.h"
#include "models/models.h"

namespace torvex::prep_jobs::test_library {

inline database::Database open_db(const std::filesystem::path& dir) {
  return database::Database::open(dir / "music_library.db").value();
}

inline std::int64_t insert(const database::Database& db, const models::Track& t) { return db.insert_track(t).value(); }

}  // namespace torvex::prep_jobs::test_library

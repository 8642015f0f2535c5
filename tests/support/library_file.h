#pragma once

// What a library file holds by itself, without the write-ahead log a
// program may have left beside it: a copy of the file alone, in a folder of
// its own, opened and counted. A program that ended cleanly has written its
// log back into the file, so the copy holds the whole library.

#include <cstdint>
#include <filesystem>
#include <string>

#include "database/database.h"
#include "support/temp_dir.h"

namespace torvex::test {

struct LibraryFileCounts {
  std::int64_t tracks = -1;
  std::int64_t analysed = -1;
  std::string error;  // why the copy could not be read
};

inline LibraryFileCounts counts_in_file_alone(const std::filesystem::path& library) {
  LibraryFileCounts counts;
  TempDir scratch;
  std::error_code ec;
  std::filesystem::copy_file(library, scratch.path() / "music_library.db", ec);
  if (ec) {
    counts.error = ec.message();
    return counts;
  }
  auto db = database::Database::open(scratch.path() / "music_library.db");
  if (!db) {
    counts.error = db.error().to_string();
    return counts;
  }
  auto tracks = db->get_track_count();
  auto analysed = db->get_analyzed_track_count();
  if (!tracks || !analysed) {
    counts.error = (!tracks ? tracks.error() : analysed.error()).to_string();
    return counts;
  }
  counts.tracks = *tracks;
  counts.analysed = *analysed;
  return counts;
}

}  // namespace torvex::test

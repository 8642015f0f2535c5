/*
 * Opens the library database for a job, and gives the track loops their label text and a file
 * check that reads metadata only.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "prep_jobs/detail/common.h"

namespace torvex::prep_jobs::detail {

foundation::Result<database::Database, std::string> open_library(const std::filesystem::path& data_dir) {
  auto db = database::Database::open(data_dir / "music_library.db");
  if (!db) return fmt::format("cannot open library database: {}", db.error().to_string());
  return std::move(db).value();
}

std::string track_label(const models::Track& track) { return fmt::format("{} \u2014 {}", track.artist, track.title); }

bool file_examinable(const std::string& path) {
  struct stat st {};
  // stat needs no read permission on the file itself, so true does not promise that a decoder can
  // open it.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace torvex::prep_jobs::detail

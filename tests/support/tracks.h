#pragma once

// A track record with only its required fields, as tests insert them.

#include <string>

#include "models/models.h"

namespace torvex::test {

inline models::Track minimal_track(const std::string& path, const std::string& title = "Title") {
  models::Track t;
  t.path = path;
  t.title = title;
  t.artist = "Artist";
  t.album = "Album";
  t.duration = 180.0;
  t.file_size = 1234;
  t.added_at = "2026-12-15T12:00:00+00:00";
  t.play_count = 0;
  return t;
}

}  // namespace torvex::test

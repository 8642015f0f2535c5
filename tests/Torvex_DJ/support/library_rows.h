#pragma once

// Library rows written straight into a data folder's database before the
// application opens it, for the end-to-end tests that need analysed tracks
// (tempo, key, length) without running an import. Its own translation unit:
// the front end's records share the library's type names.

#include <filesystem>
#include <string>

namespace torvex::test {

struct AnalysedRow {
  std::string title;
  std::string artist;
  double bpm = 120.0;
  std::string key = "A Minor";
  double seconds = 40.0;
};

// Writes an analysable click track for the row into `folder` and adds the
// row to the library database at `db`; false (with a test failure recorded)
// when either fails.
bool add_analysed_row(const std::filesystem::path& db, const std::filesystem::path& folder, const AnalysedRow& row);

}  // namespace torvex::test

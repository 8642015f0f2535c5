#pragma once

// What the track and library analysis commands share: the library opened
// for one call and the file test before a track is decoded.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "analysis_commands/analysis_commands.h"
#include "database/database.h"

namespace torvex::analysis_commands::detail {

inline foundation::Result<database::Database, std::string> open_library(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, kAnalysisOpener);
}

// Whether the file's metadata can be read.
inline bool file_found(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace torvex::analysis_commands::detail

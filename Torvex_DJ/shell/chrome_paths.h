#pragma once

// The application's data folder as a path text: $XDG_DATA_HOME (or
// ~/.local/share) followed by "/" and the application id. Computed once, on
// first use; the same folder the application model hands the core.

#include <string>

namespace torvex::models::ChromePaths {

const std::string& dataDir();
// Fixes the folder dataDir() answers to `path` (a tool started on a data
// folder of its own). Only before the first dataDir(); false afterwards.
bool useDataDir(const std::string& path);
// The same rule, evaluated now (tests).
std::string computeDataDir();

}  // namespace torvex::models::ChromePaths

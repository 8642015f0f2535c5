#pragma once

// App paths: where the core keeps its files.
//
// The data folder is $XDG_DATA_HOME/app.torvex.dj, or
// ~/.local/share/app.torvex.dj when XDG_DATA_HOME is unset, empty or not an
// absolute path. It holds the library database and the folders of the
// caches beside it. Nothing here creates folders. Any thread.

#include <filesystem>

#include "foundation/result.h"

namespace torvex::app_paths {

// The user's data home: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Fails when neither XDG_DATA_HOME nor a home folder can be found.
foundation::Result<std::filesystem::path> data_home();

// The application's data folder: data_home() / "app.torvex.dj".
foundation::Result<std::filesystem::path> data_dir();

// The data folder shared by every front end, from the per-application data
// folder a host framework hands out (its own folder inside the data home):
// that folder's parent joined with the application id. A folder without a
// parent is returned unchanged.
std::filesystem::path shared_app_data_dir(const std::filesystem::path& framework_data_dir);

}  // namespace torvex::app_paths

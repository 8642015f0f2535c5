#pragma once

// Migrate legacy library: the one-time copy of a library left by an earlier
// build. When the data folder holds no "music_library.db" and the folder of
// the earlier build beside it does, that library is copied in (its content
// and permission bits; the legacy files stay as they are). The copy is one
// database file, read through SQLite's online backup, so that what the
// legacy write-ahead log beside the file still holds comes along.
//
// The copy never overwrites a library: it is written to a private temporary
// file and linked into place only if the target still does not exist, so a
// failed or interrupted copy never leaves a half-written library behind.
// Only a target that plainly does not exist counts as absent; any other error
// while checking is returned. Any thread; blocks on file I/O.

#include <filesystem>
#include <string_view>

#include "foundation/app_identity.h"
#include "foundation/result.h"

namespace torvex {

// Copies the legacy library into data_dir when data_dir has none. Succeeds
// when there is nothing to copy. Errors carry the operating system's text.
foundation::Result<void> migrate_legacy_library(const std::filesystem::path& data_dir,
                                                std::string_view legacy_folder_name = foundation::kLegacyAppId);

}  // namespace torvex

#pragma once

// The core's process-wide state as every operation body reaches it: the data
// folder, fixed once by ffi_initialize and never changed, and a fresh library
// database connection per call. Any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "database/database.h"
#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

inline constexpr std::string_view kNotInitializedMessage =
    "call ffi_initialize(data_dir) before using library, settings, or hot-cue operations";

// The body of ffi_initialize: trims data_dir, requires an absolute path,
// creates the folder, creates or upgrades the library, hands the folder to
// the stems cache and fixes it for the process. A second call with the same
// folder succeeds and changes nothing; another folder is AlreadyInitialized.
FfiResult<void> initialize(std::string_view data_dir);

// Whether two folders are the same path component by component: "/a/b/",
// "/a//b" and "/a/./b" name "/a/b"; ".." is compared as written.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The data folder, or NotInitialized.
FfiResult<std::filesystem::path> data_dir();

// A new connection on the data folder's library; NotInitialized before
// initialize, DatabaseError when it does not open. The caller owns it.
FfiResult<database::Database> database();

}  // namespace torvex::ffi

#pragma once

// The library listing and search operations. Each call opens its own library
// connection and closes it before it returns. Any thread.

#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"

namespace torvex::ffi {

// {"count", "tracks"}: every track, ordered by artist, album, track number.
FfiResult<std::string> ffi_library_all();

// The library's smart search document {"count", "exact", "hint", "tracks"},
// passed on unchanged; the query is handed over as given.
FfiResult<std::string> ffi_library_search(std::string_view query);

}  // namespace torvex::ffi

#pragma once

// Ffi_deck_extras: core operations around one audio file and one key: the
// library row of a path (found, or imported on demand), quick tempo and key
// analysis of a path, and the Camelot badge of a key name. Each call runs on
// its caller's thread, opens its own library connection through
// ffi::database and closes it before it returns; nothing is kept between
// calls. Paths are used exactly as passed (never trimmed or normalised).

#include <string>
#include <string_view>

#include "ffi_common/ffi_error.h"
#include "models/models.h"

namespace torvex::ffi_deck_extras {

// A database failure as database_error with the error's display text.
using ffi::db_error;

// {"track": the row whose path is exactly path, or null}. The file itself is
// not looked at.
ffi::FfiResult<std::string> ffi_library_track_by_path(std::string_view path);

struct EnsuredTrack {
  bool imported = false;  // this call created the row
  models::Track track;
};

// The library row of an existing regular file, importing the file when it
// has none. invalid_argument "audio file not found: <path>" before anything
// else; the errors of ffi::database; "library index failed for <path>:
// <import error>" when the import fails and no row appeared: database_error
// when the library could not be read or written (locked, read-only, disk
// full), invalid_argument when the file was refused (a path that is not
// valid UTF-8, a file that vanished).
ffi::FfiResult<EnsuredTrack> ensure_track(std::string_view path);

// ensure_track as {"imported", "track"}.
ffi::FfiResult<std::string> ffi_library_ensure_path(std::string_view path);

// {"bpm", "camelot", "imported", "key", "persisted"}: imports the file when
// needed, detects tempo and key (two decodes; blocks), and stores them in the
// row where it has none (a read-only library is left as it is). Fails with
// "audio file not found: <path>", with the errors of ensure_track but
// not_initialized and the refusal of a file without decodable audio (the
// analysis then answers, imported and persisted false), and with
// database_error when storing tempo or key fails: an ok answer means the
// file is in the library, if it can be, with what "persisted" claims.
ffi::FfiResult<std::string> ffi_analyze_path(std::string_view path);

// {"camelot", "color"} of a key name (trimmed), both null when the key is
// unknown. Never fails.
std::string ffi_camelot_for_key(std::string_view key);

}  // namespace torvex::ffi_deck_extras

#pragma once

// Ffi_export: the body of the core operation that exports a selection of library tracks
// as one playlist to another DJ program's format (rekordbox XML, Traktor NML,
// an Engine DJ library or Serato crates). Runs on the caller's thread and
// blocks it while it reads the library and writes the files; opens its own
// library connection and releases everything before it returns.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "ffi_common/ffi_error.h"

namespace torvex::ffi_export {

// Opens the preparation side's library; its failure is answered unchanged.
using LibraryOpener = std::function<ffi::FfiResult<database::Database>()>;

// The export with the library reached through open_library. Tests, in order:
// the format word (lower-cased: "rekordbox", "traktor", "serato", "engine_dj"
// or "enginedj"; else invalid_argument "unknown export format: <word>"), an
// empty selection (invalid_argument "nothing to export — the selection is
// empty"), the library, no id found (invalid_argument "none of the selected
// tracks were found in the library"), and the exporter's failure
// (state_unavailable "export failed: <its outermost message>"). Ids are taken
// in order, repeats included; an id without a readable track is skipped, a
// track whose cue points do not read goes without them. Answers
// {"exported_tracks", "format", "output_path"} with format and output_path as
// passed; the exporter gets output_path trimmed.
ffi::FfiResult<std::string> export_selection(const LibraryOpener& open_library, std::string_view format,
                                             std::string_view output_path, std::span<const std::int64_t> track_ids,
                                             std::string_view playlist_name);

}  // namespace torvex::ffi_export

// The body of the core operation, among the preparation operations.
namespace torvex::ffi_prep {

// export_selection on the preparation side's library (ffi_prep::prep_database).
ffi::FfiResult<std::string> ffi_prep_export(std::string_view format, std::string_view output_path,
                                            const std::vector<std::int64_t>& track_ids, std::string_view playlist_name);

}  // namespace torvex::ffi_prep

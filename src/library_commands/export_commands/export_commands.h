#pragma once

// The web-view shell's export commands: the four target formats, a
// suggested file name, and the export of the library (or chosen tracks and
// playlists) with their cue points to Rekordbox, Serato, Traktor or Engine
// DJ through the format's exports::DJExporter, which writes the files.
//
// export_library works on the managed ExportDatabaseState and holds its
// library for the whole export, files included.
//
// Threads: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_handle/shell_handle.h"

namespace torvex::export_commands {

using webshell::CommandAnswer;

// The library the exports read, held by one export at a time.
struct ExportDatabaseState {
  std::shared_ptr<webshell::SharedDatabaseHandle> db;
};

// What the shell answers when it has no ExportDatabaseState.
inline constexpr std::string_view kNoState = "Export database not initialized";

struct ExportConfig {
  std::string format;
  std::string output_path;
  bool include_beatgrid = true;
  bool include_cue_points = true;
  bool include_waveforms = false;
  bool include_playlists = true;
  bool use_absolute_paths = true;
  std::optional<std::string> library_name;
  std::optional<std::vector<std::int64_t>> track_ids;     // none: every track
  std::optional<std::vector<std::int64_t>> playlist_ids;  // none: every playlist
};

// Reads a "config" argument: "format" and "output_path" required, the other
// members optional (null as absent), unknown members skipped, a member
// twice refused. The reader's text on refusal.
foundation::Result<ExportConfig, std::string> read_export_config(std::string_view json_text);

// [{"id", "name", "extension", "description"}] of the four formats.
CommandAnswer get_export_formats();
// The format's name for an export made today (UTC).
CommandAnswer get_suggested_filename(std::string_view format);
// {"success", "message", "exported_tracks", "exported_playlists", "output_path"}.
CommandAnswer export_library(const webshell::ShellHandle& shell, const ExportConfig& config);

}  // namespace torvex::export_commands

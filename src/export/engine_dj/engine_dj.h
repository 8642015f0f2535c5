#pragma once

// Engine_dj: the exporter of Engine DJ libraries: the folder
// "Engine Library/Database2" with the metadata database "m.db" (tracks and
// crates) and the performance database "p.db" (one row per track). Cue
// points, beat grids and waveforms are not written.
//
// A call writes both databases in one transaction (p.db attached to m.db,
// rollback journals), so a failure part-way leaves them as they were; files
// and folders the call created are removed again. A later export into the
// same folder adds only the tracks whose path the library does not hold yet,
// gives a crate it holds already (same name) the new track list, and
// replaces the Information rows.
// Prints its summary to standard output and its warnings to standard error.
// Any thread, one call at a time per value.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "exporter/exporter.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::exports::engine_dj {

class EngineDJExporter final : public DJExporter {
 public:
  // A new library identifier (a random version-4 UUID) for this value.
  explicit EngineDJExporter(ExportOptions options);

  const ExportOptions& options() const noexcept { return options_; }
  // The identifier written as the libraries' uuid and each track's origin.
  const std::string& library_uuid() const noexcept { return library_uuid_; }

  // Failures: "Invalid output path"; "Failed to create Engine Library/Database2
  // directory" (the operating system's error as cause); "Failed to create
  // m.db database" or "Failed to create p.db database" (the database's error
  // as cause); "two playlists are named '{}'; an Engine DJ library holds one
  // crate per name"; a failing statement's database error itself. Cue lists
  // are ignored.
  foundation::Result<void> export_tracks(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                         const std::filesystem::path& output_path) override;
  foundation::Result<void> export_playlists(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                            std::span<const models::Playlist> playlists,
                                            std::span<const PlaylistMembers> members,
                                            const std::filesystem::path& output_path) override;

  // The database folder base/"Engine Library"/"Database2" for an output path,
  // created with its missing parents.
  static foundation::Result<std::filesystem::path> create_library_structure(const std::filesystem::path& output_path);

 private:
  foundation::Result<void> write(std::span<const models::Track> tracks,
                                 const std::span<const models::Playlist>* playlists,
                                 std::span<const PlaylistMembers> members, const std::filesystem::path& output_path);

  ExportOptions options_;
  std::string library_uuid_;
};

}  // namespace torvex::exports::engine_dj

#pragma once

// Traktor: the exporter of Traktor collection files (NML, version 19): the
// tracks with their tempo, key, grid marker and cue points under COLLECTION
// and, for export_playlists, one playlist node per playlist under the root
// folder node. The file is streamed entry by entry into the output file; no
// document tree is built. Any thread, one call at a time per value.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/exporter.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::exports::traktor {

// The LOCATION fields of a track path.
struct NmlPath {
  std::string dir;   // "/:Users/:ana/:Music/:", or "/" without folders
  std::string file;  // "set-one.mp3"
  std::string volume = "Macintosh HD";
  std::string volume_id = "Macintosh HD";
};

class TraktorExporter final : public DJExporter {
 public:
  explicit TraktorExporter(ExportOptions options) : options_(std::move(options)) {}

  const ExportOptions& options() const noexcept { return options_; }

  // Fails with "Failed to create Traktor NML file" (the operating system's
  // error as its cause) when the file cannot be created, and with the bare
  // operating-system error when a write fails; the file at output_path then
  // keeps its earlier contents.
  foundation::Result<void> export_tracks(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                         const std::filesystem::path& output_path) override;
  foundation::Result<void> export_playlists(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                            std::span<const models::Playlist> playlists,
                                            std::span<const PlaylistMembers> members,
                                            const std::filesystem::path& output_path) override;

  // The XML escaping of every library text, shared with the rekordbox writer.
  static std::string xml_escape(std::string_view text);
  // DIR and FILE of a path; backslashes count as separators.
  static NmlPath format_nml_path(std::string_view path);
  // The Open Key code of a key name ("Am" -> "1m", "C" -> "1d"); a name that
  // is not recognised comes back unchanged.
  static std::string convert_to_openkey(std::string_view key);

  // The ENTRY element of one track, its lines ended by line feeds; the date
  // and time are read from the clock.
  std::string write_track_entry(const models::Track& track, std::span<const models::CuePoint> cues) const;
  // The CUE_V2 line of the cue at position `index` of its track's list.
  static std::string write_cue_point(const models::CuePoint& cue, std::size_t index);
  // The NODE of one playlist with its resolved members and a new UUID.
  static std::string write_playlist_node(const models::Playlist& playlist, std::span<const std::int64_t> members,
                                         std::span<const models::Track> tracks);

 private:
  foundation::Result<void> write(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                 const std::span<const models::Playlist>* playlists,
                                 std::span<const PlaylistMembers> members, const std::filesystem::path& output_path);

  ExportOptions options_;
};

}  // namespace torvex::exports::traktor

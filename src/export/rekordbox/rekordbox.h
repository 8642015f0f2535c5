#pragma once

// Rekordbox: the exporter of rekordbox collection files (XML with a
// DJ_PLAYLISTS root): the tracks with their tempo and position marks and, for
// export_playlists, a playlist tree under the ROOT node. Streamed line by
// line into the output file; no document tree is built. Any thread, one call
// at a time per value.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "exporter/exporter.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::exports::rekordbox {

class RekordboxExporter final : public DJExporter {
 public:
  explicit RekordboxExporter(ExportOptions options) : options_(std::move(options)) {}

  const ExportOptions& options() const noexcept { return options_; }

  // Fails with "Failed to create Rekordbox XML file" (the operating system's
  // error as its cause) when the file cannot be created, and with the bare
  // operating-system error when a write fails; the file at output_path then
  // keeps its earlier contents.
  foundation::Result<void> export_tracks(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                         const std::filesystem::path& output_path) override;
  foundation::Result<void> export_playlists(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                            std::span<const models::Playlist> playlists,
                                            std::span<const PlaylistMembers> members,
                                            const std::filesystem::path& output_path) override;

  // "file://localhost" and the path, percent-encoded byte by byte (not yet
  // XML-escaped).
  static std::string format_file_location(std::string_view path);
  // The calendar date of an RFC 3339 time at its own offset ("%Y-%m-%d"), or
  // today's UTC date when the text is no RFC 3339 time.
  static std::string format_date(std::string_view added_at);

  // The TRACK element of one track under its key, lines ended by line feeds.
  std::string write_track_xml(const models::Track& track, std::int64_t key,
                              std::span<const models::CuePoint> cues) const;
  static std::string write_cue_point_xml(const models::CuePoint& cue);
  static std::string write_playlist_xml(const models::Playlist& playlist, std::span<const std::int64_t> members);

 private:
  foundation::Result<void> write(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                 const std::span<const models::Playlist>* playlists,
                                 std::span<const PlaylistMembers> members, const std::filesystem::path& output_path);

  ExportOptions options_;
};

}  // namespace torvex::exports::rekordbox

#pragma once

// Serato: the exporter of Serato crate files, one binary file per crate
// ("<name>.crate") listing its tracks' paths. Tagged fields, big-endian: a
// 4-byte ASCII tag, a 32-bit length, the content; texts as UTF-8. A crate is
// "vrsn" (the format text), "ovct" (six column definitions) and one "otrk"
// with a nested "ptrk" path per track: 179 bytes with no track, and 16 bytes
// plus the path's byte length per track.
//
// Each crate file replaces an earlier one of the same name only when it is
// complete. A crate name becomes the file name with "/" and NUL written as
// "-", so no name can leave the export folder. Prints its warnings to
// standard error. Any thread, one call at a time per value.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/exporter.h"
#include "foundation/result.h"
#include "models/models.h"

namespace torvex::exports::serato {

class SeratoExporter final : public DJExporter {
 public:
  explicit SeratoExporter(ExportOptions options) : options_(std::move(options)) {}

  const ExportOptions& options() const noexcept { return options_; }

  // One crate of every track, named after library_name ("Torvex DJ - All
  // Tracks" when none); written even for an empty list. Cue lists are ignored.
  foundation::Result<void> export_tracks(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                         const std::filesystem::path& output_path) override;
  // One crate per playlist that has tracks; smart playlists and playlists
  // without resolvable members are skipped with a warning. The first failure
  // ends the call; crates written before it stay.
  foundation::Result<void> export_playlists(std::span<const models::Track> tracks, std::span<const CueList> cue_lists,
                                            std::span<const models::Playlist> playlists,
                                            std::span<const PlaylistMembers> members,
                                            const std::filesystem::path& output_path) override;

  // The whole crate file of these paths.
  static std::string crate_bytes(std::span<const std::string_view> paths);
  // Writes folder/<name>.crate. Fails with "Failed to create crate file:
  // \"<file path>\"" (the operating system's error as cause) when the file
  // cannot be created, and with the bare operating-system error when the
  // write fails.
  static foundation::Result<void> create_crate_file(std::string_view crate_name,
                                                    std::span<const std::string_view> paths,
                                                    const std::filesystem::path& folder);
  // Appends one column definition ("tvcn" name, "tvcw" width).
  static void add_column(std::string& buffer, std::string_view name, std::uint16_t width);

 private:
  ExportOptions options_;
};

// The crate's file name without its extension: "/" and NUL become "-".
std::string crate_file_stem(std::string_view crate_name);

}  // namespace torvex::exports::serato

#pragma once

// Exporter: what every export format shares. The formats (traktor,
// rekordbox, engine_dj, serato) each offer the DJExporter interface over plain
// values that their callers read from the library; no exporter touches the
// library database.
//
// Inputs, in the order the operations take them: the ordered track list; one
// cue list per track (a key, the track's position in the list as the callers
// set it, and its cue points); the playlists; one member list per playlist (a
// key no exporter reads, and the members as positions into the track list);
// the output path. Tracks pair with cue lists and playlists with member lists
// position by position, up to the shorter list; a count a format writes into a
// header is the full list's length. Member positions that are negative or not
// smaller than the track count are skipped unless a format says otherwise.
//
// Files are never written in place: each is written to a temporary file
// beside it and renamed over the old one only when complete
// (output_file.h), so a failed export leaves an earlier export as it was.
//
// Exporter values hold only their options (Engine DJ also its library id)
// and may be used from any thread, one call at a time per value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "models/models.h"

namespace torvex::exports {

// The export targets, in this order.
enum class ExportFormat { Rekordbox, Serato, Traktor, EngineDJ };

// The four targets in declaration order.
std::span<const ExportFormat> all_formats() noexcept;
// The variant's name ("Rekordbox", "EngineDJ" ...).
std::string_view debug_name(ExportFormat format) noexcept;

// Settings copied into every exporter value.
struct ExportOptions {
  // rekordbox's product name and Serato's all-tracks crate.
  std::optional<std::string> library_name = std::string("Torvex DJ Export");
  bool include_beatgrid = true;    // Traktor, rekordbox: tempo and grid marker
  bool include_cue_points = true;  // Traktor, rekordbox: cue elements
  bool include_waveforms = false;  // read by no format
  bool include_playlists = true;   // Traktor, rekordbox, Engine DJ
  bool use_absolute_paths = true;  // changes no format's output
};

// One track's cue points under its key (its position in the export).
using CueList = std::pair<std::int64_t, std::vector<models::CuePoint>>;
// One playlist's members as positions into the track list, under a key.
using PlaylistMembers = std::pair<std::int64_t, std::vector<std::int64_t>>;

class DJExporter {
 public:
  virtual ~DJExporter() = default;

  // Writes every track; no playlist.
  virtual foundation::Result<void> export_tracks(std::span<const models::Track> tracks,
                                                 std::span<const CueList> cue_lists,
                                                 const std::filesystem::path& output_path) = 0;

  // Writes every track as export_tracks does, then the playlists.
  virtual foundation::Result<void> export_playlists(std::span<const models::Track> tracks,
                                                    std::span<const CueList> cue_lists,
                                                    std::span<const models::Playlist> playlists,
                                                    std::span<const PlaylistMembers> members,
                                                    const std::filesystem::path& output_path) = 0;
};

// ---- helpers the formats share -------------------------------------------

// A number with exactly `decimals` decimals, rounded to nearest (ties to
// even on the exact binary value), locale-free; "NaN", "inf" and "-inf" for
// the non-finite values.
std::string fixed(double value, int decimals);

// Seconds rounded to a whole number, halves away from zero; NaN gives 0.
std::int64_t whole_seconds(double seconds) noexcept;

// Standard Base64 (RFC 4648 alphabet, "=" padding) of the bytes.
std::string base64(std::string_view bytes);

// A new random version-4 UUID in lower-case hyphenated form.
std::string uuid_v4();

// The current UTC date and time of day.
struct UtcClock {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  std::int64_t seconds_of_day = 0;  // since midnight UTC
};
UtcClock utc_now();

// The clock's date as year, month and day with the separator between them
// ("2026/12/17" for '/').
std::string date_text(const UtcClock& clock, char separator);

// The current UTC time as "%Y-%m-%d %H:%M:%S".
std::string utc_timestamp();

// The folder an export into a folder writes to: the output path when it is
// an existing folder, else its parent; "Invalid output path" for a path
// without a parent (empty, or a root).
foundation::Result<std::filesystem::path> output_folder(const std::filesystem::path& output_path);

// Each member position that names a track (0 <= p < track_count), in order.
std::vector<std::size_t> resolve_members(std::span<const std::int64_t> members, std::size_t track_count);

// Writes one line to standard output with one system call.
void print_line(std::string_view line) noexcept;

}  // namespace torvex::exports

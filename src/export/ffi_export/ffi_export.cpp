/*
 * Turns a list of track ids into one export with a single playlist. export_selection() checks the
 * arguments, copies tracks and cue points out of the library, builds a playlist that holds all the
 * found tracks in order, and hands plain values to the exporter picked by format_of() and
 * make_exporter(). Positions in the vector of found tracks tie cue lists, playlist members and
 * tracks together.
 */
#include "ffi_export/ffi_export.h"

#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine_dj/engine_dj.h"
#include "exporter/exporter.h"
#include "ffi_common/core_state.h"
#include "ffi_common/json_text.h"
#include "ffi_prep/ffi_prep.h"
#include "foundation/unicode.h"
#include "models/models.h"
#include "rekordbox/rekordbox.h"
#include "serato/serato.h"
#include "traktor/traktor.h"

namespace torvex::ffi_export {

using ffi::FfiError;
using ffi::FfiErrorKind;
using ffi::FfiResult;

namespace {

constexpr std::string_view kDefaultPlaylistName = "Torvex DJ Export";

// The final nullptr is reached only by a value outside the enum. format_of() yields just the four
// named ones, so export_selection() uses the result without a null test.
std::unique_ptr<exports::DJExporter> make_exporter(exports::ExportFormat format, exports::ExportOptions options) {
  switch (format) {
    case exports::ExportFormat::Rekordbox:
      return std::make_unique<exports::rekordbox::RekordboxExporter>(std::move(options));
    case exports::ExportFormat::Traktor:
      return std::make_unique<exports::traktor::TraktorExporter>(std::move(options));
    case exports::ExportFormat::Serato:
      return std::make_unique<exports::serato::SeratoExporter>(std::move(options));
    case exports::ExportFormat::EngineDJ:
      return std::make_unique<exports::engine_dj::EngineDJExporter>(std::move(options));
  }
  return nullptr;
}

// Matches exactly, so the caller lower-cases the word first.
std::optional<exports::ExportFormat> format_of(std::string_view word) {
  if (word == "rekordbox") return exports::ExportFormat::Rekordbox;
  if (word == "traktor") return exports::ExportFormat::Traktor;
  if (word == "serato") return exports::ExportFormat::Serato;
  if (word == "engine_dj" || word == "enginedj") return exports::ExportFormat::EngineDJ;
  return std::nullopt;
}

}  // namespace

FfiResult<std::string> export_selection(const LibraryOpener& open_library, std::string_view format,
                                        std::string_view output_path, std::span<const std::int64_t> track_ids,
                                        std::string_view playlist_name) {
  const std::string word = foundation::unicode_lower(format);
  const std::optional<exports::ExportFormat> chosen = format_of(word);
  if (!chosen) return FfiError(FfiErrorKind::InvalidArgument, "unknown export format: " + word);
  if (track_ids.empty()) return FfiError(FfiErrorKind::InvalidArgument, "nothing to export — the selection is empty");

  std::vector<models::Track> tracks;
  std::vector<exports::CueList> cue_lists;
  {
    // The enclosing block ends the library connection before the exporter starts writing files.
    auto db = open_library();
    if (!db) return db.error();
    tracks.reserve(track_ids.size());
    cue_lists.reserve(track_ids.size());
    for (const std::int64_t id : track_ids) {
      auto track = db->get_track(id);
      if (!track) continue;
      auto cues = db->get_cue_points(id);
      // Counts found tracks, not selected ids: for ids 7, 9, 7 with 9 missing, the two copies of
      // track 7 get positions 0 and 1.
      const auto position = static_cast<std::int64_t>(tracks.size());
      tracks.push_back(std::move(*track));
      // Unreadable cue points still add an empty list. Exporters pair tracks and cue lists by
      // index, so leaving the entry out would give later tracks the wrong cues.
      cue_lists.emplace_back(position, cues ? std::move(*cues) : std::vector<models::CuePoint>{});
    }
  }
  if (tracks.empty()) {
    return FfiError(FfiErrorKind::InvalidArgument, "none of the selected tracks were found in the library");
  }

  const std::string_view trimmed_name = foundation::trim_unicode_space(playlist_name);
  // A name that is empty or only white space falls back to the default.
  const std::string name(trimmed_name.empty() ? kDefaultPlaylistName : trimmed_name);

  models::Playlist playlist;
  playlist.id = 1;
  playlist.name = name;
  std::vector<std::int64_t> positions(tracks.size());
  // Members are 0, 1, 2 and so on, the same numbers as the cue list keys. The rekordbox format
  // writes those keys as track ids and refers to them from the playlist, so the two must agree.
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int64_t>(i);
  const std::vector<models::Playlist> playlists{playlist};
  const std::vector<exports::PlaylistMembers> members{{1, std::move(positions)}};

  exports::ExportOptions options;
  // The playlist name also serves as the library name, which the rekordbox exporter writes as its
  // product name.
  options.library_name = name;
  const auto exporter = make_exporter(*chosen, std::move(options));
  const std::filesystem::path path{std::string(foundation::trim_unicode_space(output_path))};
  auto written = exporter->export_playlists(tracks, cue_lists, playlists, members, path);
  if (!written) return FfiError(FfiErrorKind::StateUnavailable, "export failed: " + written.error().message());

  nlohmann::json answer;
  // Counts the tracks that were found, repeats included, so it can be smaller than the selection.
  answer["exported_tracks"] = tracks.size();
  answer["format"] = std::string(format);
  answer["output_path"] = std::string(output_path);
  return ffi::to_json_string(answer);
}


}  // namespace torvex::ffi_export

namespace torvex::ffi_prep {

// Passes prep_database as the opener, so the library is opened only after the format and selection
// checks have passed.
ffi::FfiResult<std::string> ffi_prep_export(std::string_view format, std::string_view output_path,
                                            const std::vector<std::int64_t>& track_ids, std::string_view playlist_name) {
  return ffi_export::export_selection(prep_database, format, output_path, track_ids, playlist_name);
}

}  // namespace torvex::ffi_prep

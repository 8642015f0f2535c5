/*
 * Reads, generates and counts stored beat grids, opening the library anew for each command. A
 * single track and the whole library take the same path: the track's file path and stored tempo go
 * to the analysis, and the result is saved under the track's id. They differ on failure, as the
 * single command stops with an error text while the library run notes the track and carries on.
 * The library run reports through events and answers null, so its outcome is found in the complete
 * event.
 */
#include "beatgrid_commands/beatgrid_commands.h"

#include <utility>

#include "beatgrid/beatgrid.h"
#include "database/database.h"
#include "foundation/app_identity.h"

namespace torvex::beatgrid_commands {
namespace {

using nlohmann::ordered_json;

foundation::Result<database::Database, std::string> open_library(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, kBeatgridOpener);
}

}  // namespace

foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell) {
  // Only the folder is resolved here. The database is not opened, so a path returned does not mean
  // that the library exists.
  auto dir = webshell::shared_data_dir(shell, kBeatgridOpener.data_dir_failure);
  if (!dir) return dir.error();
  return *dir / std::string(foundation::kLibraryFileName);
}

foundation::Result<std::optional<models::BeatgridResult>, std::string> get_beatgrid(const webshell::ShellHandle& shell,
                                                                                    std::int64_t track_id) {
  auto db = open_library(shell);
  if (!db) return db.error();
  auto grid = db->get_beatgrid(track_id);
  if (!grid) return grid.error().to_string();
  return std::move(*grid);
}

CommandAnswer get_beatgrid_cmd(const webshell::ShellHandle& shell, std::int64_t track_id) {
  // Two layers are unpacked in turn: the outer result tells whether the read worked, the inner
  // optional whether a grid is stored. A track without a grid is therefore null, not an error.
  auto grid = get_beatgrid(shell, track_id);
  if (!grid) return grid.error();
  if (!*grid) return ordered_json(nullptr);
  return webshell::to_ordered_json(**grid);
}

CommandAnswer generate_beatgrid_cmd(const webshell::ShellHandle& shell, std::int64_t track_id) {
  auto db = open_library(shell);
  if (!db) return db.error();
  auto track = db->get_track(track_id);
  if (!track) return track.error().to_string();
  // Left empty when the track has no stored tempo, so that the analysis is told "unknown" and not
  // given a zero.
  std::optional<double> bpm;
  if (track->bpm) bpm = static_cast<double>(*track->bpm);
  auto grid = beatgrid::generate_beatgrid(track->path, bpm);
  if (!grid) return "Failed to generate beatgrid: " + grid.error().to_string();
  if (auto saved = db->save_beatgrid(track_id, *grid); !saved) {
    return "Failed to save beatgrid: " + saved.error().to_string();
  }
  return webshell::to_ordered_json(*grid);
}

CommandAnswer generate_library_beatgrids(const webshell::ShellHandle& shell) {
  auto db = open_library(shell);
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return tracks.error().to_string();
  const std::uint64_t total = tracks->size();
  std::uint64_t success = 0;
  ordered_json errors = ordered_json::array();
  // Counts every track, including those skipped below. If tracks 1 and 3 of 4 already have grids,
  // the progress events carry "current" 2 and then 4, with "total" 4.
  std::uint64_t position = 0;
  for (const auto& track : *tracks) {
    ++position;
    // Ends the run at once, without a complete event. Grids saved for earlier tracks stay stored.
    if (!track.id) return std::string("Track has no ID");
    const std::int64_t id = *track.id;
    // A question that fails counts as no grid: the track is generated.
    if (auto has = db->has_beatgrid(id); has && *has) {
      ++success;
      continue;
    }
    // Key-ordered maps: the keys go out in alphabetical order.
    ordered_json progress = ordered_json::object();
    progress["current"] = position;
    progress["current_track"] = track.title;
    progress["total"] = total;
    (void)shell.emit(kProgressEvent, progress);
    std::optional<double> bpm;
    if (track.bpm) bpm = static_cast<double>(*track.bpm);
    auto grid = beatgrid::generate_beatgrid(track.path, bpm);
    if (!grid) {
      // The id goes along with the message so that the listener can tell which track failed.
      errors.push_back(ordered_json::array({id, "Generation failed: " + grid.error().to_string()}));
      continue;
    }
    if (auto saved = db->save_beatgrid(id, *grid); !saved) {
      errors.push_back(ordered_json::array({id, "Failed to save: " + saved.error().to_string()}));
      continue;
    }
    ++success;
  }
  ordered_json complete = ordered_json::object();
  // Copied, not moved, because the size is read from `errors` on the next line. Each track ends as
  // exactly one success or one error, so the two add up to the total: with 10 tracks, 4 of them
  // done before and 1 failing, "success" is 9 and "failed" is 1.
  complete["errors"] = errors;
  complete["failed"] = errors.size();
  complete["success"] = success;
  complete["total"] = total;
  (void)shell.emit(kCompleteEvent, complete);
  return ordered_json(nullptr);
}

CommandAnswer get_beatgrid_stats(const webshell::ShellHandle& shell) {
  auto db = open_library(shell);
  if (!db) return db.error();
  auto total = db->get_track_count();
  if (!total) return total.error().to_string();
  auto grids = db->get_beatgrid_count();
  if (!grids) return grids.error().to_string();
  ordered_json j = ordered_json::object();
  j["total_tracks"] = *total;
  j["beatgrids_generated"] = *grids;
  // Guards the division for an empty library. 30 grids for 120 tracks give 25.0.
  j["coverage_percentage"] =
      *total < 1 ? 0.0 : static_cast<double>(*grids) / static_cast<double>(*total) * 100.0;
  return j;
}

}  // namespace torvex::beatgrid_commands

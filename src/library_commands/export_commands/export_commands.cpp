#include "export_commands/export_commands.h"

#include <cstdio>
#include <map>

#include "command_frame/command_frame.h"
#include "database/database.h"
#include "engine_dj/engine_dj.h"
#include "exporter/exporter.h"
#include "foundation/ascii.h"
#include "models/models.h"
#include "rekordbox/rekordbox.h"
#include "serato/serato.h"
#include "traktor/traktor.h"

namespace torvex::export_commands {
namespace {

using exports::ExportFormat;
using nlohmann::ordered_json;

struct FormatInfo {
  ExportFormat format;
  std::string_view id;
  std::string_view name;
  std::string_view extension;
  std::string_view description;
};

constexpr FormatInfo kFormats[] = {
    {ExportFormat::Rekordbox, "rekordbox", "Pioneer Rekordbox", "xml",
     "Pioneer Rekordbox XML - Compatible with CDJ/XDJ hardware and Rekordbox software"},
    {ExportFormat::Serato, "serato", "Serato DJ", "crate", "Serato DJ - Playlist crates for Serato DJ Pro/Lite"},
    {ExportFormat::Traktor, "traktor", "Native Instruments Traktor", "nml",
     "Native Instruments Traktor NML - Collection file for Traktor Pro"},
    {ExportFormat::EngineDJ, "enginedj", "Denon Engine DJ", "db",
     "Denon Engine DJ - SQLite database for Prime hardware and Engine software"},
};

// The argument as read.
struct ConfigArgument {
  static constexpr std::string_view json_record_name = "ExportConfig";
  std::string format;
  std::string output_path;
  std::optional<bool> include_beatgrid;
  std::optional<bool> include_cue_points;
  std::optional<bool> include_waveforms;
  std::optional<bool> include_playlists;
  std::optional<bool> use_absolute_paths;
  std::optional<std::string> library_name;
  std::optional<std::vector<std::int64_t>> track_ids;
  std::optional<std::vector<std::int64_t>> playlist_ids;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("format", s.format);
    v("output_path", s.output_path);
    v("include_beatgrid", s.include_beatgrid);
    v("include_cue_points", s.include_cue_points);
    v("include_waveforms", s.include_waveforms);
    v("include_playlists", s.include_playlists);
    v("use_absolute_paths", s.use_absolute_paths);
    v("library_name", s.library_name);
    v("track_ids", s.track_ids);
    v("playlist_ids", s.playlist_ids);
  }
};

const FormatInfo* find_format(std::string_view text) {
  const std::string lower = foundation::ascii_lower(text);
  const std::string_view id = lower == "engine_dj" ? std::string_view("enginedj") : std::string_view(lower);
  for (const auto& f : kFormats) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// The current UTC date as "%Y%m%d".
std::string utc_date() {
  const exports::UtcClock now = exports::utc_now();
  char text[24];
  std::snprintf(text, sizeof text, "%04d%02u%02u", now.year, now.month, now.day);
  return text;
}

std::unique_ptr<exports::DJExporter> make_exporter(ExportFormat format, const exports::ExportOptions& options) {
  switch (format) {
    case ExportFormat::Rekordbox:
      return std::make_unique<exports::rekordbox::RekordboxExporter>(options);
    case ExportFormat::Serato:
      return std::make_unique<exports::serato::SeratoExporter>(options);
    case ExportFormat::Traktor:
      return std::make_unique<exports::traktor::TraktorExporter>(options);
    case ExportFormat::EngineDJ:
      break;
  }
  return std::make_unique<exports::engine_dj::EngineDJExporter>(options);
}

}  // namespace

foundation::Result<ExportConfig, std::string> read_export_config(std::string_view json_text) {
  auto read = command_frame::read_argument<ConfigArgument>(json_text);
  if (!read) return read.error();
  ExportConfig out;
  out.format = std::move(read->format);
  out.output_path = std::move(read->output_path);
  out.include_beatgrid = read->include_beatgrid.value_or(true);
  out.include_cue_points = read->include_cue_points.value_or(true);
  out.include_waveforms = read->include_waveforms.value_or(false);
  out.include_playlists = read->include_playlists.value_or(true);
  out.use_absolute_paths = read->use_absolute_paths.value_or(true);
  out.library_name = std::move(read->library_name);
  out.track_ids = std::move(read->track_ids);
  out.playlist_ids = std::move(read->playlist_ids);
  return out;
}

CommandAnswer get_export_formats() {
  ordered_json out = ordered_json::array();
  for (const auto& f : kFormats) {
    ordered_json info;
    info["id"] = f.id;
    info["name"] = f.name;
    info["extension"] = f.extension;
    info["description"] = f.description;
    out.push_back(std::move(info));
  }
  return out;
}

CommandAnswer get_suggested_filename(std::string_view format) {
  const FormatInfo* info = find_format(format);
  if (info == nullptr) return "Unknown export format: " + std::string(format);
  switch (info->format) {
    case ExportFormat::Rekordbox:
      return ordered_json("rekordbox_export_" + utc_date() + ".xml");
    case ExportFormat::Serato:
      return ordered_json("Torvex DJ - All Tracks");
    case ExportFormat::Traktor:
      return ordered_json("collection_" + utc_date() + ".nml");
    case ExportFormat::EngineDJ:
      break;
  }
  return ordered_json("Engine Library " + utc_date());
}

CommandAnswer export_library(const webshell::ShellHandle& shell, const ExportConfig& config) {
  const auto state = shell.states().get<ExportDatabaseState>();
  if (!state || !state->db) return std::string(kNoState);
  auto lease = state->db->lock();
  if (!lease) return lease.error();
  const database::Database& db = **lease;

  const FormatInfo* info = find_format(config.format);
  if (info == nullptr) return "Unknown export format: " + config.format;

  std::vector<models::Track> tracks;
  if (!config.track_ids) {
    auto all = db.get_all_tracks();
    if (!all) return "Failed to load tracks: " + all.error().to_string();
    tracks = std::move(*all);
  } else {
    for (const std::int64_t id : *config.track_ids) {
      if (auto track = db.get_track(id)) tracks.push_back(std::move(*track));
    }
  }
  if (tracks.empty()) return std::string("No tracks to export");

  std::vector<exports::CueList> cue_lists;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::vector<models::CuePoint> cues;
    if (tracks[i].id) {
      if (auto read = db.get_cue_points(*tracks[i].id)) cues = std::move(*read);
    }
    cue_lists.emplace_back(static_cast<std::int64_t>(i), std::move(cues));
  }

  std::vector<models::Playlist> playlists;
  std::vector<exports::PlaylistMembers> members;
  if (config.include_playlists) {
    if (!config.playlist_ids) {
      if (auto all = db.get_all_playlists()) playlists = std::move(*all);
    } else {
      for (const std::int64_t id : *config.playlist_ids) {
        if (auto playlist = db.get_playlist(id)) playlists.push_back(std::move(*playlist));
      }
    }
    std::map<std::string, std::int64_t> position_of;
    for (std::size_t i = 0; i < tracks.size(); ++i) position_of[tracks[i].path] = static_cast<std::int64_t>(i);
    for (const auto& playlist : playlists) {
      std::vector<std::int64_t> positions;
      if (auto listed = db.get_playlist_tracks(playlist.id)) {
        for (const auto& member : *listed) {
          if (const auto it = position_of.find(member.path); it != position_of.end()) positions.push_back(it->second);
        }
      }
      members.emplace_back(playlist.id, std::move(positions));
    }
  }

  exports::ExportOptions options;
  options.library_name = config.library_name;
  options.include_beatgrid = config.include_beatgrid;
  options.include_cue_points = config.include_cue_points;
  options.include_waveforms = config.include_waveforms;
  options.include_playlists = config.include_playlists;
  options.use_absolute_paths = config.use_absolute_paths;
  const auto exporter = make_exporter(info->format, options);
  const auto written = playlists.empty()
                           ? exporter->export_tracks(tracks, cue_lists, config.output_path)
                           : exporter->export_playlists(tracks, cue_lists, playlists, members, config.output_path);
  if (!written) return "Export failed: " + written.error().to_string();

  ordered_json out;
  out["success"] = true;
  out["message"] = "Successfully exported to " + std::string(info->name);
  out["exported_tracks"] = tracks.size();
  out["exported_playlists"] = playlists.size();
  out["output_path"] = config.output_path;
  return out;
}

}  // namespace torvex::export_commands

/*
 * Runs tempo, key, energy and loudness analysis on library tracks, stores the results and answers
 * queries over them. Commands on one track go through with_track, which opens the library, loads
 * the row and passes both to a body; plain listings go through track_list. Each step that fails
 * ends the command with its error text, except where a comment says otherwise. Success is returned
 * as JSON.
 */
#include "analysis_commands/analysis_commands.h"

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "analysis_commands/detail/library_access.h"
#include "bpm_detection/bpm_detection.h"
#include "camelot/camelot.h"
#include "foundation/app_identity.h"
#include "key_detection/key_detection.h"
#include "loudness/loudness.h"
#include "models/models.h"

namespace torvex::analysis_commands {
namespace {

using nlohmann::ordered_json;

// The library and the track row of `track_id`, for `body`.
CommandAnswer with_track(const webshell::ShellHandle& shell, std::int64_t track_id,
                         const std::function<CommandAnswer(const database::Database&, const models::Track&)>& body) {
  // The library and the row live in this function's frame, so the body may use its references only
  // during the call and must not keep them.
  auto db = detail::open_library(shell);
  if (!db) return db.error();
  auto track = db->get_track(track_id);
  if (!track) return track.error().to_string();
  return body(*db, *track);
}

std::string not_found(const models::Track& track) { return "Audio file not found: " + track.path; }

// The query only chooses the rows; opening the library, passing on errors and converting to JSON
// are the same for each listing. An empty result is a success.
CommandAnswer track_list(const webshell::ShellHandle& shell,
                         const std::function<database::DbResult<std::vector<models::Track>>(const database::Database&)>&
                             query) {
  auto db = detail::open_library(shell);
  if (!db) return db.error();
  auto tracks = query(*db);
  if (!tracks) return tracks.error().to_string();
  return webshell::to_ordered_json(*tracks);
}

}  // namespace

// Only joins the shared data folder and the library's file name; it does not check that the file
// exists.
foundation::Result<std::filesystem::path, std::string> get_db_path(const webshell::ShellHandle& shell) {
  auto dir = webshell::shared_data_dir(shell, kAnalysisOpener.data_dir_failure);
  if (!dir) return dir.error();
  return *dir / std::string(foundation::kLibraryFileName);
}

CommandAnswer analyze_track(const webshell::ShellHandle& shell, std::int64_t track_id) {
  // Taken before the library is opened, so the reported time covers opening, detection, loudness
  // and the writes. A steady clock is not disturbed by changes of the system time.
  const auto started = std::chrono::steady_clock::now();
  return with_track(shell, track_id, [&](const database::Database& db, const models::Track& track) -> CommandAnswer {
    if (!detail::file_found(track.path)) return not_found(track);
    // Tempo and key are both detected before the first write, so a failure in either leaves the
    // stored row as it was. The writes that follow are separate calls, and the first to fail ends
    // the command.
    auto tempo = bpm_detection::detect_bpm_and_energy(track.path);
    if (!tempo) return tempo.error().to_string();
    auto key = key_detection::detect_key(track.path);
    if (!key) return key.error().to_string();
    if (auto w = db.update_bpm(track_id, tempo->bpm); !w) return w.error().to_string();
    if (auto w = db.update_key(track_id, key->key); !w) return w.error().to_string();
    if (auto w = db.update_energy(track_id, tempo->energy); !w) return w.error().to_string();
    // Loudness is optional: if it cannot be measured, the stored values are left alone and the
    // answer carries null for both fields. Failing to store a measured value is still an error.
    auto loudness = loudness::measure_file(track.path);
    if (loudness) {
      if (auto w = db.update_track_loudness(track_id, loudness->loudness_lufs, loudness->loudness_peak_dbtp); !w) {
        return w.error().to_string();
      }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ordered_json j = ordered_json::object();
    j["bpm"] = webshell::to_ordered_json(bpm_detection::BPMResult{tempo->bpm, tempo->confidence, tempo->method});
    j["key"] = webshell::to_ordered_json(*key);
    j["energy"] = tempo->energy;
    j["loudness_lufs"] = loudness ? ordered_json(loudness->loudness_lufs) : ordered_json(nullptr);
    j["loudness_peak_dbtp"] = loudness ? ordered_json(loudness->loudness_peak_dbtp) : ordered_json(nullptr);
    j["analysis_time_ms"] =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return j;
  });
}

// Stores and returns the tempo alone, so a stored energy stays unchanged, unlike in analyze_track.
CommandAnswer detect_track_bpm(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_track(shell, track_id, [&](const database::Database& db, const models::Track& track) -> CommandAnswer {
    if (!detail::file_found(track.path)) return not_found(track);
    auto tempo = bpm_detection::detect_bpm(track.path);
    if (!tempo) return tempo.error().to_string();
    if (auto w = db.update_bpm(track_id, tempo->bpm); !w) return w.error().to_string();
    return webshell::to_ordered_json(*tempo);
  });
}

CommandAnswer detect_track_key(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_track(shell, track_id, [&](const database::Database& db, const models::Track& track) -> CommandAnswer {
    if (!detail::file_found(track.path)) return not_found(track);
    auto key = key_detection::detect_key(track.path);
    if (!key) return key.error().to_string();
    if (auto w = db.update_key(track_id, key->key); !w) return w.error().to_string();
    return webshell::to_ordered_json(*key);
  });
}

// Works from stored keys and tempos, without reading audio. The key becomes a wheel code, the code
// gives its neighbours, and each neighbour is turned back into a key name because the library is
// searched by name. Matches follow the order of the neighbours.
CommandAnswer get_harmonic_matches(const webshell::ShellHandle& shell, std::int64_t track_id) {
  return with_track(shell, track_id, [&](const database::Database& db, const models::Track& track) -> CommandAnswer {
    if (!track.key) return std::string("Track has no key information");
    const std::string code = camelot::key_to_camelot(*track.key);
    if (code == "Unknown") return std::string("Invalid key format");
    std::vector<models::Track> matches;
    for (const auto& neighbour : camelot::get_harmonic_matches(code)) {
      const std::string name = camelot::camelot_to_key(neighbour);
      // A neighbour without a key name is left out, so the library is not searched for the word
      // "Unknown".
      if (name == "Unknown") continue;
      auto tracks = db.get_tracks_by_key(name);
      if (!tracks) continue;  // one key that cannot be read costs its tracks only
      for (auto& t : *tracks) {
        // The track's own key can be among the neighbours, so the track itself has to be filtered
        // out.
        if (t.id == track_id) continue;
        // Tempo filters only when both tracks have one; a track without a tempo stays in the list.
        // Around 120 BPM the 5 % window runs from 114 to 126. Half and double tempo are not
        // matched.
        if (track.bpm && t.bpm) {
          const double tempo = static_cast<double>(*track.bpm);
          const double candidate = static_cast<double>(*t.bpm);
          if (!(candidate >= 0.95 * tempo && candidate <= 1.05 * tempo)) continue;
        }
        matches.push_back(std::move(t));
      }
    }
    return webshell::to_ordered_json(matches);
  });
}

// The total comes from a count query and the rest from one pass over the rows. Each kind of
// analysis has its own counter, because a track may have some values and lack others.
CommandAnswer get_analysis_stats(const webshell::ShellHandle& shell) {
  auto db = detail::open_library(shell);
  if (!db) return db.error();
  auto total = db->get_track_count();
  if (!total) return total.error().to_string();
  auto tracks = db->get_all_tracks();
  if (!tracks) return tracks.error().to_string();
  std::uint64_t with_bpm = 0;
  std::uint64_t with_key = 0;
  std::uint64_t with_energy = 0;
  float bpm_sum = 0.0f;
  double energy_sum = 0.0;
  ordered_json keys = ordered_json::object();
  for (const auto& t : *tracks) {
    if (t.bpm) {
      ++with_bpm;
      bpm_sum += *t.bpm;
    }
    if (t.key) {
      ++with_key;
      auto& count = keys[*t.key];
      // Indexing a missing key inserts null, so null marks the first track in that key and the
      // count starts at 1. The ordered object lists keys as they were first met.
      count = count.is_null() ? 1 : count.get<std::uint64_t>() + 1;
    }
    if (t.energy) {
      ++with_energy;
      energy_sum += *t.energy;
    }
  }
  ordered_json j = ordered_json::object();
  j["total_tracks"] = *total;
  j["analyzed_bpm"] = with_bpm;
  j["analyzed_key"] = with_key;
  j["analyzed_energy"] = with_energy;
  // Divides by the tracks that have a tempo, not by the total: 120, none and 130 give 125. With no
  // tempo at all the answer is null, which avoids dividing by zero. Energy follows the same rule.
  j["avg_bpm"] = with_bpm == 0 ? ordered_json(nullptr) : webshell::json_f32(bpm_sum / static_cast<float>(with_bpm));
  j["avg_energy"] =
      with_energy == 0 ? ordered_json(nullptr) : ordered_json(energy_sum / static_cast<double>(with_energy));
  j["key_distribution"] = std::move(keys);
  return j;
}

CommandAnswer get_tracks_by_energy_range(const webshell::ShellHandle& shell, double min_energy, double max_energy) {
  // The lambda holds its arguments by reference, which works because track_list runs it before
  // returning.
  return track_list(shell, [&](const database::Database& db) { return db.get_tracks_by_energy_range(min_energy, max_energy); });
}

CommandAnswer get_tracks_by_bpm_range(const webshell::ShellHandle& shell, double min_bpm, double max_bpm) {
  return track_list(shell, [&](const database::Database& db) { return db.get_tracks_by_bpm_range(min_bpm, max_bpm); });
}

CommandAnswer get_tracks_by_key(const webshell::ShellHandle& shell, std::string_view key) {
  // The key is handed on as given, with no conversion from wheel codes as in get_harmonic_matches.
  return track_list(shell, [&](const database::Database& db) { return db.get_tracks_by_key(key); });
}

}  // namespace torvex::analysis_commands

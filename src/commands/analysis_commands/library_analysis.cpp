// analyze_library: the tracks lacking a tempo or a key analysed one after
// another, with progress events.

#include <ctime>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "analysis_commands/analysis_commands.h"
#include "analysis_commands/detail/library_access.h"
#include "bpm_detection/bpm_detection.h"
#include "foundation/log.h"
#include "key_detection/key_detection.h"
#include "loudness/loudness.h"
#include "models/models.h"

namespace torvex::analysis_commands {
namespace {

using nlohmann::ordered_json;

// Runs a whole-library analysis on the calling thread, one track at a time. analyze_library opens
// the database, picks the tracks and hands each to analyze_one, which writes a result to the
// track's row as soon as it has it. A single Progress lives through the run: it is serialised
// before a track starts and once more after the last, so during a track completed_count +
// failed_count is one less than current. A failed track moves only the failed count, and the loop
// carries on.
struct Progress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string current_track;
  std::string status;
  std::uint64_t completed_count = 0;
  std::uint64_t failed_count = 0;

  ordered_json to_json() const {
    ordered_json j = ordered_json::object();
    j["current"] = current;
    j["total"] = total;
    j["current_track"] = current_track;
    j["status"] = status;
    j["completed_count"] = completed_count;
    j["failed_count"] = failed_count;
    return j;
  }
};

// An emit's outcome in its diagnostic form.
std::string outcome_text(const foundation::Result<void, std::string>& sent) {
  return sent ? std::string("Ok(())") : "Err(" + sent.error() + ")";
}

// One track's analysis; false when a step failed (the writes before it stay).
bool analyze_one(const database::Database& db, const models::Track& track) {
  // The id is optional, and without it there is no row to write to, so such a track fails before
  // the costly decoding starts.
  if (!detail::file_found(track.path) || !track.id) return false;
  const std::int64_t id = *track.id;
  auto tempo = bpm_detection::detect_bpm_and_energy(track.path);
  if (!tempo) return false;
  // Both writes come before the key is detected, so a track whose key step fails keeps its tempo
  // and energy. It still lacks a key, so a later run without force_reanalyze selects it again.
  if (!db.update_bpm(id, tempo->bpm) || !db.update_energy(id, tempo->energy)) return false;
  auto key = key_detection::detect_key(track.path);
  if (!key || !db.update_key(id, key->key)) return false;
  // A loudness that cannot be measured is no failure; one that cannot be stored is.
  if (auto loudness = loudness::measure_file(track.path)) {
    if (!db.update_track_loudness(id, loudness->loudness_lufs, loudness->loudness_peak_dbtp)) return false;
  }
  return true;
}

}  // namespace

CommandAnswer analyze_library(const webshell::ShellHandle& shell, std::optional<bool> force_reanalyze) {
  auto db = detail::open_library(shell);
  if (!db) return db.error();
  // An absent flag counts as false and selects the tracks with gaps.
  auto selection = force_reanalyze.value_or(false) ? db->get_all_tracks() : db->get_unanalyzed_tracks();
  if (!selection) return selection.error().to_string();

  Progress progress;
  progress.total = selection->size();
  progress.status = "analyzing";
  for (const auto& track : *selection) {
    // Counted before the event goes out: with 3 tracks the events read 1, 2 and 3 of 3, and the
    // second one carries one finished or failed track.
    ++progress.current;
    progress.current_track = track.title;
    const auto sent = shell.emit(kAnalysisProgressEvent, progress.to_json());
    const std::string n = std::to_string(progress.current);
    const std::string total = std::to_string(progress.total);
    foundation::log_line("DEBUG [" + std::to_string(std::time(nullptr)) + "]: Emitting analysis progress - track " +
                         n + "/" + total + " (" + track.title + "): " + outcome_text(sent));
    if (progress.current <= 5) {
      foundation::log_line("DEBUG: Progress payload: current=" + n + ", total=" + total +
                           ", current_track=" + track.title + ", status=" + progress.status +
                           ", completed=" + std::to_string(progress.completed_count) +
                           ", failed=" + std::to_string(progress.failed_count));
    }
    bool done = false;
    try {
      done = analyze_one(*db, track);
    } catch (const std::exception&) {
      // A detector that throws costs its track, not the run.
      done = false;
    }
    if (!done) {
      ++progress.failed_count;
      continue;
    }
    // Offers the processor to other threads between tracks; a failed track skips this through the
    // continue above.
    std::this_thread::yield();
    ++progress.completed_count;
  }

  // An empty selection comes straight here and reports 0 of 0 as completed.
  progress.current = progress.total;
  progress.current_track.clear();
  progress.status = "completed";
  // Built once, so the last event and the answer carry the same figures.
  const ordered_json closing = progress.to_json();
  (void)shell.emit(kAnalysisProgressEvent, closing);
  return closing;
}

}  // namespace torvex::analysis_commands

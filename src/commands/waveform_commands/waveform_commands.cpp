/*
 * Reads, counts and computes the waveform overviews kept in the library. Each command opens its
 * own database handle through create_database and turns the first failing step into a prefixed
 * error text. The two generating commands share one path: the track's file is decoded by
 * waveform::generate_waveform and the result written by store. The library run repeats that path
 * for the tracks without an overview, reporting through shell events and counting a failed track
 * instead of stopping.
 */
#include "waveform_commands/waveform_commands.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "models/models.h"
#include "waveform/waveform.h"

namespace torvex::waveform_commands {
namespace {

using nlohmann::ordered_json;

// Stores an extraction's peaks, count and bands (absent bands as NULL).
database::DbResult<void> store(const database::Database& db, std::int64_t track_id,
                               const waveform::WaveformExtractionResult& w) {
  // The spans only view the vectors inside w, so w must stay alive until save_waveform returns.
  // The three are set together or not at all.
  std::optional<std::span<const float>> low;
  std::optional<std::span<const float>> mid;
  std::optional<std::span<const float>> high;
  if (w.frequency_bands) {
    low = w.frequency_bands->low;
    mid = w.frequency_bands->mid;
    high = w.frequency_bands->high;
  }
  return db.save_waveform(track_id, w.peaks, static_cast<std::int64_t>(w.sample_count), low, mid, high);
}

// The counts cover finished tracks only, not the one being announced: before the third track,
// after one success and one failure, current is 3 while generated and failed are both 1.
ordered_json progress(std::uint64_t current, std::uint64_t total, const std::string& label, const std::string& status,
                      std::uint64_t generated, std::uint64_t failed) {
  ordered_json j = ordered_json::object();
  j["current"] = current;
  j["total"] = total;
  j["current_track"] = label;
  j["status"] = status;
  j["generated_count"] = generated;
  j["failed_count"] = failed;
  return j;
}

}  // namespace

foundation::Result<database::Database, std::string> create_database(const webshell::ShellHandle& shell) {
  return webshell::open_library(shell, webshell::kCreatingOpener);
}

CommandAnswer get_waveform_data(const webshell::ShellHandle& shell, std::int64_t track_id) {
  auto db = create_database(shell);
  if (!db) return db.error();
  // Looked up only for its error, so that an unknown id is reported as a track failure and not as
  // a missing waveform.
  if (auto track = db->get_track(track_id); !track) return "Failed to get track: " + track.error().to_string();
  auto stored = db->get_waveform(track_id);
  if (!stored) return "Failed to get waveform: " + stored.error().to_string();
  // The outer result tells whether the query worked, the inner optional whether a row exists;
  // hence the double dereference below.
  if (!*stored) return "No waveform data found for track " + std::to_string(track_id);
  return webshell::to_ordered_json(**stored);
}

CommandAnswer get_waveform_stats(const webshell::ShellHandle& shell) {
  auto db = create_database(shell);
  if (!db) return db.error();
  auto waveforms = db->get_waveform_count();
  if (!waveforms) return "Failed to get waveform count: " + waveforms.error().to_string();
  auto tracks = db->get_track_count();
  if (!tracks) return "Failed to get total count: " + tracks.error().to_string();
  // The answer is positional, waveforms first: [3, 10] means 3 stored overviews for 10 tracks.
  return ordered_json::array({*waveforms, *tracks});
}

CommandAnswer generate_waveform_cmd(const webshell::ShellHandle& shell, std::int64_t track_id) {
  auto db = create_database(shell);
  if (!db) return db.error();
  auto track = db->get_track(track_id);
  if (!track) return "Failed to get track: " + track.error().to_string();
  // Decoding comes before any write, so a file that fails to decode leaves the stored overview as
  // it was.
  auto extracted = waveform::generate_waveform(track->path);
  // Only the short text: the extraction's own message is not shown here.
  if (!extracted) return "Failed to generate waveform: " + extracted.error().message();
  if (auto saved = store(*db, track_id, *extracted); !saved) {
    return "Failed to save waveform: " + saved.error().to_string();
  }
  return ordered_json(nullptr);
}

CommandAnswer generate_library_waveforms(const webshell::ShellHandle& shell) {
  auto db = create_database(shell);
  if (!db) return db.error();
  auto tracks = db->get_all_tracks();
  if (!tracks) return "Failed to get tracks: " + tracks.error().to_string();
  // Holds pointers into *tracks, so that list must be neither changed nor released before the loop
  // below ends.
  std::vector<const models::Track*> work;
  for (const auto& track : *tracks) {
    // Without an id there is no key to store an overview under. Such tracks are left out of the
    // total as well.
    if (!track.id) continue;
    auto has = db->has_waveform(*track.id);
    // A failed check ends the command before the first track is processed or any event is sent.
    if (!has) return "Failed to check waveform status: " + has.error().to_string();
    if (!*has) work.push_back(&track);
  }
  const std::uint64_t total = work.size();
  std::uint64_t generated = 0;
  std::uint64_t failed = 0;
  std::uint64_t current = 0;
  for (const models::Track* track : work) {
    ++current;
    const std::string label = track->artist + " - " + track->title;
    const std::string status = "Processing " + std::to_string(current) + " of " + std::to_string(total);
    // Sent before the decoding, so the page shows the track being worked on. If sending fails, the
    // overviews saved so far stay stored, and a later run picks up only the tracks still missing
    // one.
    if (auto sent = shell.emit(kProgressEvent, progress(current, total, label, status, generated, failed)); !sent) {
      return "Failed to emit progress event: " + sent.error();
    }
    auto extracted = waveform::generate_waveform(track->path);
    if (!extracted) {
      foundation::log_line("Failed to generate waveform for " + label + ": " + extracted.error().to_string());
      ++failed;
      continue;
    }
    // The id is certain to be present here, because tracks without one were filtered out above.
    if (auto saved = store(*db, *track->id, *extracted); !saved) {
      foundation::log_line("Failed to save waveform for " + label + ": " + saved.error().to_string());
      ++failed;
      continue;
    }
    ++generated;
    foundation::print_line("Generated waveform for: " + label);
  }
  // By now generated and failed add up to total: five tracks with one failure give "Completed: 4
  // generated, 1 failed". With no work the loop is skipped and this event still goes out, with
  // current and total at 0.
  const std::string status =
      "Completed: " + std::to_string(generated) + " generated, " + std::to_string(failed) + " failed";
  if (auto sent = shell.emit(kProgressEvent, progress(total, total, "Complete", status, generated, failed)); !sent) {
    return "Failed to emit final progress event: " + sent.error();
  }
  return ordered_json(nullptr);
}

}  // namespace torvex::waveform_commands

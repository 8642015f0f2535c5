#include "deck_load/deck_load.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "beatgrid/beatgrid.h"
#include "bpm_detection/bpm_detection.h"
#include "decode/decode.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "stems/stems.h"

namespace torvex::audio_engine {

using foundation::Error;
using foundation::Result;

Result<double> derive_first_beat_offset_seconds(const std::filesystem::path& path, double bpm) {
  auto grid = beatgrid::generate_beatgrid(foundation::to_utf8_lossy(path.native()), bpm);
  if (!grid) return grid.error();
  return grid->beats.empty() ? 0.0 : grid->beats.front().position;
}

namespace {

// Everything one decode thread needs; it owns this and drops it at its end.
// It holds the engine weakly: a load still decoding when the engine goes
// away is dropped.
struct DecodePayload {
  std::filesystem::path path;
  EngineDeck deck = EngineDeck::A;
  bool autoplay = false;
  std::optional<AnalysisHint> hint;
  std::weak_ptr<RealtimeEngine> engine;
  std::shared_ptr<detail::DeckRecords> records;
  std::uint64_t sequence = 0;
};

bool is_current(const DecodePayload& job) {
  return job.records->load_sequence[job.deck.index()].load(std::memory_order_acquire) == job.sequence;
}

void run_decode(DecodePayload job) {
  const std::string path_text = foundation::to_utf8_lossy(job.path.native());
  auto decoded = decode_to_stereo_48k(job.path);
  if (!decoded) {
    foundation::log_line("decode failed for " + path_text + ": " + decoded.error().to_string());
    return;
  }
  // A newer load of this deck was started meanwhile: its choice wins, and
  // the analysis of this track would be wasted.
  if (!is_current(job)) return;

  std::optional<double> bpm;
  if (job.hint && job.hint->bpm) {
    bpm = job.hint->bpm;
  } else if (auto detected = bpm_detection::detect_bpm(job.path)) {
    bpm = detected->bpm;
  }

  double first_beat = 0.0;
  if (job.hint && job.hint->first_beat_offset_seconds) {
    first_beat = *job.hint->first_beat_offset_seconds;
  } else if (bpm) {
    if (auto offset = derive_first_beat_offset_seconds(job.path, *bpm)) first_beat = *offset;
  }

  DeckAudio audio = std::move(*decoded);
  audio.bpm = bpm;
  audio.first_beat_offset_seconds = first_beat;
  audio.stretch_ratio = 1.0f;
  audio = stems::attach_cached_stems(std::move(audio));

  auto engine = job.engine.lock();
  if (!engine) return;
  const std::size_t i = job.deck.index();
  auto install = job.records->install[i].lock();
  if (!is_current(job)) return;
  {
    auto& slot = job.records->sources[i];
    auto guard = slot.mutex.lock();
    if (!slot.mutex.poisoned()) slot.value = audio;
  }
  const bool main_sent = engine->command(LoadDeck{job.deck, job.autoplay, std::move(audio)});
  if (main_sent && job.autoplay) engine->capture_tap()->notify_deck_audible(job.deck.letter(), path_text);
  engine->command(ClearLoop{job.deck});
  auto& loop = job.records->loops[i];
  auto guard = loop.mutex.lock();
  if (!loop.mutex.poisoned()) loop.value.reset();
}

}  // namespace

Result<void> load_deck_with_analysis(RealtimeEngine& engine, EngineDeck deck, const std::filesystem::path& path,
                                     bool autoplay, std::optional<AnalysisHint> hint) {
  auto main = engine.main_sender();
  if (!main || !*main) return Error("main command channel unavailable");

  DecodePayload job;
  job.path = path;
  job.deck = deck;
  job.autoplay = autoplay;
  job.hint = hint;
  job.engine = engine.weak_from_this();
  job.records = engine.deck_records();
  auto& sequence = job.records->load_sequence[deck.index()];
  const std::uint64_t number = sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
  job.sequence = number;

  const std::string thread_name = "torvex-decode-" + std::string(deck.display());
  try {
    foundation::start_thread(thread_name, [job = std::move(job)]() mutable { run_decode(std::move(job)); }).detach();
  } catch (const std::exception& e) {
    // No thread: give the number back so the deck's earlier load still counts.
    std::uint64_t expected = number;
    sequence.compare_exchange_strong(expected, number - 1, std::memory_order_acq_rel);
    return Error("failed to spawn decode thread", Error(e.what()));
  }
  return {};
}

}  // namespace torvex::audio_engine

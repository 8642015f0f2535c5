#include "deck_load/deck_load.h"

#include <malloc.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "beatgrid/beatgrid.h"
#include "bpm_detection/bpm_detection.h"
#include "clip_engine/clip_engine.h"
#include "decode/decode.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "foundation/worker_group.h"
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

// What load_deck_with_analysis waits for: given once, by the first of the
// track's first audio, a failure, or the decode thread's end.
class LoadAnswer {
 public:
  LoadAnswer() : promise_(std::make_shared<std::promise<Result<void>>>()) {}

  std::future<Result<void>> future() { return promise_->get_future(); }

  void give(Result<void> answer) {
    if (given_) return;
    given_ = true;
    promise_->set_value(std::move(answer));
  }
  bool given() const { return given_; }

 private:
  std::shared_ptr<std::promise<Result<void>>> promise_;
  bool given_ = false;
};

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
  LoadAnswer answer;
};

bool is_current(const DecodePayload& job) {
  return job.records->load_sequence[job.deck.index()].load(std::memory_order_acquire) == job.sequence;
}

// A load that came to nothing gives its number back while no newer load
// took one, so that an earlier load of the deck still decoding counts again.
void give_number_back(const DecodePayload& job) {
  std::uint64_t expected = job.sequence;
  job.records->load_sequence[job.deck.index()].compare_exchange_strong(expected, job.sequence - 1,
                                                                        std::memory_order_acq_rel);
}

// A load refused before any audio: its number goes back, the caller hears
// why, and the log keeps the decoder's own words.
void refuse(DecodePayload& job, const std::string& path_text, const std::string& reason, const std::string& detail) {
  give_number_back(job);
  job.answer.give(Error(reason));
  foundation::log_line("decode failed for " + path_text + ": " + detail);
}

// The analyses a load runs besides the deck's own decode, each on a thread
// of its own so that a load takes as long as the longest of the three
// decodes, not their sum: the tempo (its first 60 s) when the hint has none,
// and the beat grid's first beat (its first 180 s) when the hint has none.
// The grid reads its audio at once and waits for the tempo only to place
// its beats. Results are the ones the analyses give when run one after the
// other: the tempo from bpm_detection::detect_bpm, the first beat as
// derive_first_beat_offset_seconds finds it.
//
// The destructor stops the analyses (they stop reading at their next packet)
// and joins their threads, so none outlives the load's thread. Where a
// thread cannot be started, its analysis runs on the load's thread when its
// result is asked for.
class LoadAnalyses {
 public:
  LoadAnalyses(const std::filesystem::path& path, const std::optional<AnalysisHint>& hint, EngineDeck deck)
      : path_(path), state_(std::make_shared<State>()) {
    if (hint && hint->bpm) state_->tempo_promise.set_value(*hint->bpm);
    const bool detect_tempo = !(hint && hint->bpm);
    // The first-beat derivation reads the path as text, invalid sequences
    // replaced, as derive_first_beat_offset_seconds does.
    grid_path_ = std::filesystem::path(foundation::to_utf8_lossy(path.native()));
    const std::string letter(deck.display());
    if (detect_tempo) {
      tempo_thread_ = start("torvex-tempo-" + letter, [state = state_, path = path_] { run_tempo(*state, path); });
      tempo_inline_ = !tempo_thread_.joinable();
    }
    if (!(hint && hint->first_beat_offset_seconds)) {
      grid_thread_ = start("torvex-grid-" + letter, [state = state_, path = grid_path_] { run_grid(*state, path); });
      grid_inline_ = !grid_thread_.joinable();
    }
  }

  LoadAnalyses(const LoadAnalyses&) = delete;
  LoadAnalyses& operator=(const LoadAnalyses&) = delete;

  ~LoadAnalyses() {
    state_->stop.store(true, std::memory_order_relaxed);
    // A grid waiting for a tempo that will never come is let go.
    if (tempo_inline_) state_->tempo_promise.set_value(std::nullopt);
    if (tempo_thread_.joinable()) tempo_thread_.join();
    if (grid_thread_.joinable()) grid_thread_.join();
  }

  // The hint's tempo or the detected one; none when detection failed. Waits
  // for the tempo analysis.
  std::optional<double> bpm() {
    if (tempo_inline_) {
      tempo_inline_ = false;
      run_tempo(*state_, path_);
    }
    return state_->tempo.get();
  }

  // The hint's first beat, or the grid's at the tempo (0.0 without a tempo
  // or when the grid fails). Waits for the grid analysis, which itself waits
  // for the tempo.
  double first_beat(const std::optional<AnalysisHint>& hint) {
    if (hint && hint->first_beat_offset_seconds) return *hint->first_beat_offset_seconds;
    if (grid_inline_) {
      grid_inline_ = false;
      run_grid(*state_, grid_path_);
    }
    return state_->first_beat.get();
  }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::promise<std::optional<double>> tempo_promise;
    std::shared_future<std::optional<double>> tempo = tempo_promise.get_future().share();
    std::promise<double> first_beat_promise;
    std::future<double> first_beat = first_beat_promise.get_future();
  };

  template <class Body>
  static std::thread start(std::string name, Body body) {
    try {
      return foundation::start_thread(std::move(name), std::move(body));
    } catch (const std::exception&) {
      return std::thread();
    }
  }

  static void run_tempo(State& state, const std::filesystem::path& path) {
    std::optional<double> bpm;
    try {
      bpm_detection::ExtractOptions options;
      options.stop = &state.stop;
      if (auto buffer = bpm_detection::extract_audio_samples(path, options)) {
        if (auto detected = bpm_detection::detect_bpm(*buffer)) bpm = detected->bpm;
      }
    } catch (...) {
      // Out of memory: the track loads without a tempo, as for any failed detection.
    }
    state.tempo_promise.set_value(bpm);
  }

  static void run_grid(State& state, const std::filesystem::path& path) {
    double first_beat = 0.0;
    try {
      bpm_detection::ExtractOptions options;
      options.max_seconds = 180.0;
      options.stop = &state.stop;
      auto buffer = bpm_detection::extract_audio_samples(path, options);
      const std::optional<double> bpm = state.tempo.get();
      if (bpm && buffer) {
        if (auto grid = beatgrid::beatgrid_from_samples(buffer->samples, buffer->sample_rate, *bpm)) {
          if (!grid->beats.empty()) first_beat = grid->beats.front().position;
        }
      }
    } catch (...) {
      // Out of memory: no first beat, as for any failed grid.
    }
    state.first_beat_promise.set_value(first_beat);
  }

  std::filesystem::path path_;
  std::filesystem::path grid_path_;
  std::shared_ptr<State> state_;
  bool tempo_inline_ = false;
  bool grid_inline_ = false;
  std::thread tempo_thread_;
  std::thread grid_thread_;
};

void run_decode(DecodePayload& job) {
  const std::string path_text = foundation::to_utf8_lossy(job.path.native());
  LoadAnalyses analyses(job.path, job.hint, job.deck);
  auto decoded = decode_track(job.path, decode_budget_bytes(), [&job] { job.answer.give({}); });
  if (!decoded) {
    const DecodeError& failure = decoded.error();
    if (job.answer.given()) {
      // Past the first audio the caller has its answer: the deck keeps its
      // track and the log says why this one never arrived.
      foundation::log_line("decode failed for " + path_text + ": " + failure.error.to_string());
      return;
    }
    refuse(job, path_text, deck_load_failure_text(failure), failure.error.to_string());
    return;
  }
  if (decoded->frames() == 0) {
    refuse(job, path_text, kNoAudioDecodedText, "no audio frames decoded");
    return;
  }
  // A newer load of this deck was started meanwhile: its choice wins, and
  // the analysis of this track would be wasted.
  if (!is_current(job)) return;

  // The tempo is settled before the hint's first beat is looked at.
  const std::optional<double> bpm = analyses.bpm();
  const double first_beat = analyses.first_beat(job.hint);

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
  // The commands go before the record shows the track: whoever sees it
  // loaded and then plays, seeks or loops the deck sends that after the
  // load, which would otherwise stop and rewind the deck it had started.
  const bool main_sent = engine->command(LoadDeck{job.deck, job.autoplay, audio});
  if (main_sent && job.autoplay) engine->capture_tap()->notify_deck_audible(job.deck.letter(), path_text);
  engine->command(ClearLoop{job.deck});
  job.records->record_load(i, std::move(audio));
}

// A load's analyses read their audio into blocks of 10 to 32 MB (60 s and
// 180 s of mono samples) on threads of their own, and the decode's own
// buffers pass through the allocator too. glibc raises its mmap threshold to
// the size of each such block freed (up to 32 MiB), and its trim threshold
// to twice that: from the second load on, the analyses' blocks come from the
// threads' arenas instead of their own mappings, and when freed stay
// resident as those arenas' tops, which malloc_trim does not release for a
// thread's arena. Four loads left some 65 MB of freed memory resident that
// way. Fixed thresholds keep blocks of 4 MiB and more in mappings of their
// own, unmapped when freed, and let an arena keep at most that much above
// its last block in use. Process-wide, set once before the first load.
void keep_large_blocks_in_own_mappings() noexcept {
#ifdef __GLIBC__
  static const bool set = [] {
    constexpr int kLargeBlock = 4 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
    return true;
  }();
  (void)set;
#endif
}

std::atomic<std::size_t>& loads_in_flight() noexcept {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

std::size_t deck_loads_in_flight() noexcept { return loads_in_flight().load(std::memory_order_acquire); }

Result<void> load_deck_with_analysis(RealtimeEngine& engine, EngineDeck deck, const std::filesystem::path& path,
                                     bool autoplay, std::optional<AnalysisHint> hint) {
  auto main = engine.main_sender();
  if (!main || !*main) return Error("main command channel unavailable");
  keep_large_blocks_in_own_mappings();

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

  std::future<Result<void>> answer = job.answer.future();
  const std::string thread_name = "torvex-decode-" + std::string(deck.display());
  loads_in_flight().fetch_add(1, std::memory_order_acq_rel);
  // The decode threads: an exit waits for a decode under way (at most the
  // exit's limit) instead of pulling the statics from under it.
  static auto* const decoders = new foundation::WorkerGroup("deck-load");  // NOLINT: intentionally leaked
  try {
    const bool started = decoders->start(thread_name, [job = std::move(job)](std::stop_token) mutable {
      struct CountOnExit {
        ~CountOnExit() { loads_in_flight().fetch_sub(1, std::memory_order_acq_rel); }
      } count_on_exit;
      // Whatever ends the thread without an answer (only an exception can,
      // which the thread's guard then logs) still answers the caller.
      struct AnswerOnExit {
        DecodePayload& job;
        ~AnswerOnExit() {
          if (job.answer.given()) return;
          give_number_back(job);
          job.answer.give(Error("the decode thread ended without decoding the track"));
        }
      } answer_on_exit{job};
      run_decode(job);
    });
    if (!started) throw std::runtime_error("the process is exiting");
  } catch (const std::exception& e) {
    // No thread: give the number back so the deck's earlier load still counts.
    loads_in_flight().fetch_sub(1, std::memory_order_acq_rel);
    std::uint64_t expected = number;
    sequence.compare_exchange_strong(expected, number - 1, std::memory_order_acq_rel);
    return Error("failed to spawn decode thread", Error(e.what()));
  }
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return Error("the decode thread ended without an answer", Error(e.what()));
  }
}

std::string deck_load_failure_text(const DecodeError& error) {
  const auto cause = [&] {
    const Error* c = error.error.cause();
    return c != nullptr ? c->to_string() : error.error.to_string();
  };
  switch (error.kind) {
    case DecodeFailure::unreadable: return "the file cannot be read: " + cause();
    case DecodeFailure::not_audio: return "not an audio file";
    case DecodeFailure::no_audio_stream: return "no audio stream in the file";
    case DecodeFailure::no_decoder: return error.error.to_string();
    case DecodeFailure::too_large: return "too long to load: " + cause();
    case DecodeFailure::out_of_memory: return "out of memory while decoding";
  }
  return error.error.to_string();
}

Result<ClipLoadResult> clip_load_gated(RealtimeEngine& engine, std::uint8_t slot, const std::filesystem::path& path,
                                       const std::function<bool()>& gate) {
  if (slot >= clip_engine::kClipSlots)
    return Error("clip slot must be 0-" + std::to_string(clip_engine::kClipSlots - 1));
  std::string path_text = foundation::to_utf8_lossy(path.native());
  auto decoded = decode_to_stereo_48k(path);
  if (decoded && decoded->frames() == 0) decoded = Error("no audio frames decoded from " + path_text);
  if (!decoded) {
    const Error error = decoded.error();
    engine.clip_record_load_error(slot, std::move(path_text), error.to_string(), gate);
    return error;
  }
  std::optional<double> bpm;
  if (auto detected = bpm_detection::detect_bpm(path)) bpm = detected->bpm;
  ClipLoadResult result{bpm, decoded->frames()};
  if (!engine.clip_install(slot, std::move(path_text), std::move(*decoded), bpm, gate)) {
    return Error(std::string(kClipLoadSuperseded));
  }
  return result;
}

Result<ClipLoadResult> clip_load(RealtimeEngine& engine, std::uint8_t slot, const std::filesystem::path& path) {
  return clip_load_gated(engine, slot, path, [] { return true; });
}

}  // namespace torvex::audio_engine

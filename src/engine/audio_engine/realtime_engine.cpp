#include "audio_engine/realtime_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "audio_engine/keylock_stretch.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"

namespace torvex::audio_engine {

using foundation::Error;
using foundation::Result;

namespace {

// Drop thread body: frees replaced buffers and writes the render log until
// every drop sender is gone. It sleeps until a buffer arrives or the last
// sender goes; the render log's lines (posted when the drop channel was full)
// are written at the next wake-up, at the latest a second later.
void run_drop_thread(Receiver<DeckAudio> drops, std::shared_ptr<RenderLog> log) {
  for (;;) {
    auto audio = drops.receive_for(std::chrono::seconds(1));
    log->drain_to_log();
    if (audio) continue;  // its buffers are freed here, when `audio` goes
    if (drops.senders_gone()) break;
  }
  while (drops.try_receive()) {}
  log->drain_to_log();
}

}  // namespace

RealtimeEngine::RealtimeEngine(Private)
    : cells_(RenderCells::fresh()),
      backend_underflows_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      command_overruns_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      records_(std::make_shared<detail::DeckRecords>()),
      main_device_name_(std::make_shared<DeviceNameSlot>()),
      cue_device_name_(std::make_shared<DeviceNameSlot>()),
      capture_tap_(std::make_shared<set_recording::ring::CaptureTap>()),
      log_(std::make_shared<RenderLog>()) {}

RealtimeEngine::~RealtimeEngine() { stop_everything(); }

void RealtimeEngine::stop_everything() noexcept {
  if (sync_stop_) {
    {
      std::lock_guard<std::mutex> guard(sync_stop_->mutex);
      sync_stop_->stop = true;
    }
    sync_stop_->wake.notify_all();
  }
  if (sync_thread_.joinable()) {
    // The sync thread holds the engine only during a tick; when that hold was
    // the last one, this runs on the sync thread itself, which then ends on
    // its own.
    if (sync_thread_.get_id() == std::this_thread::get_id()) {
      sync_thread_.detach();
    } else {
      sync_thread_.join();
    }
  }
  // Streams next: their render cores hold drop senders and the audio.
  {
    auto guard = cue_stream_.mutex.lock();
    cue_stream_.value.reset();
  }
  {
    auto guard = main_stream_.mutex.lock();
    main_stream_.value = OutputStream();
  }
  {
    auto guard = main_tx_.mutex.lock();
    main_tx_.value.reset();
  }
  {
    auto guard = cue_tx_.mutex.lock();
    cue_tx_.value.reset();
  }
  drop_tx_ = Sender<DeckAudio>();
  if (drop_thread_.joinable()) drop_thread_.join();
}

Result<std::shared_ptr<RealtimeEngine>> RealtimeEngine::create(std::optional<std::string> main_device_name,
                                                               std::optional<std::string> cue_device_name) {
  return create(system_output_backend(), std::move(main_device_name), std::move(cue_device_name));
}

Result<std::shared_ptr<RealtimeEngine>> RealtimeEngine::create(std::shared_ptr<OutputBackend> backend,
                                                               std::optional<std::string> main_device_name,
                                                               std::optional<std::string> cue_device_name) {
  // Steps 1-5: blocks, channels, counters, records (made by the constructor).
  auto engine = std::make_shared<RealtimeEngine>(Private{});
  engine->backend_ = backend ? std::move(backend) : system_output_backend();
  auto [main_tx, main_rx] = make_channel<RenderCommand>(kCommandChannelCapacity);
  auto [drop_tx, drop_rx] = make_channel<DeckAudio>(kDropChannelCapacity);
  engine->drop_tx_ = drop_tx;

  // Step 6: the drop thread. If anything below fails, `engine` goes away and
  // its destructor stops the streams and joins this thread.
  try {
    engine->drop_thread_ = foundation::start_thread(
        "torvex-audio-drop",
        [rx = std::move(drop_rx), log = engine->log_]() mutable { run_drop_thread(std::move(rx), log); });
  } catch (const std::exception& e) {
    return Error("failed to spawn audio drop thread", Error(e.what()));
  }

  // Step 7.
  {
    auto guard = engine->main_tx_.mutex.lock();
    engine->main_tx_.value = main_tx;
  }

  // Step 8: the main stream.
  const std::uint64_t generation = engine->capture_tap_->next_generation();
  StreamWiring main_wiring{
      engine->params_, engine->effects_,          std::move(main_rx),   drop_tx,    engine->cells_,
      engine->log_,    engine->main_device_name_, engine->capture_tap_, generation, engine->backend_underflows_};
  auto main_built = build_stream(*engine->backend_, main_device_name, false, std::move(main_wiring));
  if (!main_built) return main_built.error();
  engine->capture_tap_->commit_generation(generation);
  engine->device_sample_rate_.store(main_built->native_sample_rate, std::memory_order_relaxed);

  // Step 9: the cue stream, with private cells nobody reads.
  std::optional<OutputStream> cue_stream;
  if (cue_device_name) {
    auto [cue_tx, cue_rx] = make_channel<RenderCommand>(kCommandChannelCapacity);
    {
      auto guard = engine->cue_tx_.mutex.lock();
      engine->cue_tx_.value = cue_tx;
    }
    StreamWiring cue_wiring{engine->params_, engine->effects_,         std::move(cue_rx), drop_tx, RenderCells::fresh(),
                            engine->log_,    engine->cue_device_name_, nullptr,           0,       nullptr};
    auto cue_built = build_stream(*engine->backend_, cue_device_name, true, std::move(cue_wiring));
    if (!cue_built) return cue_built.error();
    cue_stream = std::move(cue_built->stream);
  }

  // Step 10: start them.
  if (auto started = main_built->stream.start(); !started) {
    return Error("main output stream failed to start", started.error());
  }
  {
    auto guard = engine->main_stream_.mutex.lock();
    engine->main_stream_.value = std::move(main_built->stream);
  }
  if (cue_stream) {
    if (auto started = cue_stream->start(); !started) {
      return Error("cue output stream failed to start", started.error());
    }
    auto guard = engine->cue_stream_.mutex.lock();
    engine->cue_stream_.value = std::move(cue_stream);
  }

  // Step 12: the beat-sync thread. It holds the engine weakly, so an engine
  // its owners let go of (tests make several) stops it instead of living on.
  try {
    engine->sync_stop_ = std::make_shared<detail::StopSignal>();
    engine->sync_thread_ = foundation::start_thread(
        "torvex-beat-sync",
        [weak = std::weak_ptr<RealtimeEngine>(engine), stop = engine->sync_stop_] { run_beat_sync(weak, stop); });
  } catch (const std::exception&) {
    return Error("failed to spawn beat sync loop");
  }
  return engine;
}

void RealtimeEngine::run_beat_sync(std::weak_ptr<RealtimeEngine> weak,
                                   std::shared_ptr<detail::StopSignal> stop) noexcept {
  beat_sync::BeatSyncController controller;
  const auto period = std::chrono::microseconds(static_cast<long>(beat_sync::kTickSeconds * 1e6));
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop->mutex);
      if (stop->wake.wait_for(lock, period, [&] { return stop->stop; })) return;
    }
    auto engine = weak.lock();
    if (!engine) return;
    try {
      engine->beat_sync_tick(controller);
    } catch (const std::exception& e) {
      // A failed keylock refresh or allocation costs this tick, never the thread.
      foundation::log_tagged("RealtimeEngine", std::string("beat sync tick failed: ") + e.what());
    } catch (...) {
      foundation::log_tagged("RealtimeEngine", "beat sync tick failed");
    }
  }
}

void RealtimeEngine::beat_sync_tick(beat_sync::BeatSyncController& controller) {
  const ParamFrame frame = params_.load();
  const bool any_synced = frame.decks[EngineDeck::A].sync_enabled || frame.decks[EngineDeck::B].sync_enabled;
  auto input = [&](EngineDeck deck) {
    const DeckParamFrame& d = frame.decks[deck.index()];
    beat_sync::SyncDeckInput in;
    in.sync_enabled = d.sync_enabled;
    in.keylock = d.keylock;
    in.rate = d.rate;
    in.stretch_ratio = d.stretch_ratio;
    // A keylocked deck plays its stretched copy: its frames count the
    // copy's time, which is the track's own time divided by the ratio.
    in.position_seconds = position_frames(deck) * static_cast<double>(d.stretch_ratio) / kEngineSampleRate;
    if (any_synced) {
      if (auto source = source_audio(deck)) {
        in.source = beat_sync::SyncSource{source->bpm, source->first_beat_offset_seconds};
      }
    }
    return in;
  };
  const auto actions = controller.tick(input(EngineDeck::A), input(EngineDeck::B));
  for (EngineDeck deck : {EngineDeck::A, EngineDeck::B}) {
    const auto& action = actions[deck.index()];
    if (action.sync_rate) params_.set_sync_rate(deck, *action.sync_rate);
    if (action.keylock_refresh) request_keylocked_audio_refresh(deck, *action.keylock_refresh);
  }
}

void RealtimeEngine::set_sync(EngineDeck deck, bool on) {
  if (params_.load().decks[deck.index()].sync_enabled != on) params_.set_sync_enabled(deck, on);
}

bool RealtimeEngine::toggle_sync(EngineDeck deck) {
  const bool on = !params_.load().decks[deck.index()].sync_enabled;
  params_.set_sync_enabled(deck, on);
  return on;
}

namespace {

// The process-wide engine. A mutex rather than std::call_once: a failed
// creation must leave the cell empty for the next caller, and callers that
// arrive during a creation wait for its outcome.
struct ProcessEngine {
  std::mutex mutex;
  std::shared_ptr<RealtimeEngine> engine;
  // Set by tests only; none means the system's audio layer.
  std::shared_ptr<OutputBackend> backend;
};

ProcessEngine& process_engine() {
  // Never destroyed: the engine lives until the process ends, and audio
  // threads must not see it torn down by static destruction.
  static auto* cell = new ProcessEngine();  // NOLINT: intentionally leaked
  return *cell;
}

}  // namespace

Result<std::shared_ptr<RealtimeEngine>> RealtimeEngine::start_default() {
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return Error(std::string(kHeadlessMessage));
  auto& cell = process_engine();
  std::lock_guard lock(cell.mutex);
  if (cell.engine) return cell.engine;
  auto created = create(cell.backend, std::nullopt, std::nullopt);
  if (!created) return created.error();
  cell.engine = *created;
  return cell.engine;
}

std::shared_ptr<RealtimeEngine> running_engine() {
  try {
    auto engine = RealtimeEngine::start_default();
    if (!engine) return nullptr;
    return *engine;
  } catch (...) {
    return nullptr;
  }
}

bool use_output_backend_for_process_engine(std::shared_ptr<OutputBackend> backend) {
  auto& cell = process_engine();
  std::lock_guard lock(cell.mutex);
  if (cell.engine) return false;
  cell.backend = std::move(backend);
  return true;
}

std::optional<Sender<RenderCommand>> RealtimeEngine::main_sender() const {
  auto guard = main_tx_.mutex.lock();
  if (main_tx_.mutex.poisoned()) return std::nullopt;
  return main_tx_.value;
}

std::optional<Sender<RenderCommand>> RealtimeEngine::cue_sender() const {
  auto guard = cue_tx_.mutex.lock();
  if (cue_tx_.mutex.poisoned()) return std::nullopt;
  return cue_tx_.value;
}

bool RealtimeEngine::command(RenderCommand command) {
  if (const auto* play = std::get_if<Play>(&command)) {
    const EngineDeck deck = play->deck;
    if (!params_.deck_playing(deck)) {
      std::optional<std::string> path;
      {
        auto& slot = records_->sources[deck.index()];
        auto guard = slot.mutex.lock();
        if (!slot.mutex.poisoned() && slot.value) path = slot.value->path_text();
      }
      if (path) capture_tap_->notify_deck_audible(deck.letter(), *path);
    }
  }

  bool failed = false;
  bool main_sent = false;
  auto main = main_sender();
  if (main && *main) {
    RenderCommand copy = command;
    main_sent = main->try_send(copy) == SendStatus::Sent;
    failed = !main_sent;
  } else {
    failed = true;
  }
  auto cue = cue_sender();
  if (cue && *cue) {
    if (cue->try_send(command) != SendStatus::Sent) failed = true;
  }
  if (failed) command_overruns_->fetch_add(1, std::memory_order_relaxed);
  return main_sent;
}

std::optional<DeckAudio> RealtimeEngine::source_audio(EngineDeck deck) const {
  const auto& slot = records_->sources[deck.index()];
  auto guard = slot.mutex.lock();
  if (slot.mutex.poisoned()) return std::nullopt;
  return slot.value;
}

foundation::Result<double> RealtimeEngine::set_source_bpm(EngineDeck deck, double bpm) {
  auto& slot = records_->sources[deck.index()];
  auto guard = slot.mutex.lock();
  if (slot.mutex.poisoned()) return foundation::Error("deck_sources lock poisoned");
  if (!slot.value) return foundation::Error("deck has no loaded track");
  // fmax first, so a NaN request lands on the lower bound instead of passing through.
  const double stored = std::fmin(std::fmax(bpm, kMinSourceBpm), kMaxSourceBpm);
  slot.value->bpm = stored;
  return stored;
}

std::optional<DeckLoopState> RealtimeEngine::deck_loop_state(EngineDeck deck) const {
  const auto& slot = records_->loops[deck.index()];
  auto guard = slot.mutex.lock();
  if (slot.mutex.poisoned()) return std::nullopt;
  return slot.value;
}

void RealtimeEngine::load_deck_audio_direct(EngineDeck deck, DeckAudio audio, bool autoplay) {
  const std::size_t i = deck.index();
  // A direct load is the newest choice for the deck: a decode still running
  // for it must not replace this audio when it finishes.
  records_->load_sequence[i].fetch_add(1, std::memory_order_acq_rel);
  auto install = records_->install[i].lock();
  {
    auto& slot = records_->sources[i];
    auto guard = slot.mutex.lock();
    if (!slot.mutex.poisoned()) slot.value = audio;
  }
  this->command(LoadDeck{deck, autoplay, std::move(audio)});
  this->command(ClearLoop{deck});
  auto& loop = records_->loops[i];
  auto guard = loop.mutex.lock();
  if (!loop.mutex.poisoned()) loop.value.reset();
}

void RealtimeEngine::replace_deck_audio(EngineDeck deck, DeckAudio audio, bool keep_position, bool keylocked) {
  this->command(ReplaceAudio{deck, keep_position, keylocked, std::move(audio)});
}

void RealtimeEngine::request_keylocked_audio_refresh(EngineDeck deck, float ratio) {
  auto& state = keylock_refresh_[deck.index()];
  {
    auto guard = state.mutex.lock();
    state.value.pending = true;
    state.value.ratio = ratio;
    // The caller already working this deck picks the new ratio up.
    if (state.value.running) return;
    state.value.running = true;
  }
  for (;;) {
    float next = 0.0f;
    {
      auto guard = state.mutex.lock();
      if (!state.value.pending) {
        state.value.running = false;
        return;
      }
      state.value.pending = false;
      next = state.value.ratio;
    }
    // A failed pass (no memory for a long track at a small ratio) must not
    // leave the deck marked running for good, nor reach the caller: the deck
    // keeps what it plays and the next request tries again.
    try {
      refresh_keylocked_audio(deck, next);
    } catch (const std::exception& e) {
      foundation::log_tagged("RealtimeEngine",
                             "keylock refresh of deck " + std::string(deck.display()) + " failed: " + e.what());
    } catch (...) {
      foundation::log_tagged("RealtimeEngine", "keylock refresh of deck " + std::string(deck.display()) + " failed");
    }
  }
}

void RealtimeEngine::refresh_keylocked_audio(EngineDeck deck, float ratio) {
  auto source = source_audio(deck);
  if (!source) return;
  keylock_refresh_count_.fetch_add(1, std::memory_order_relaxed);
  const SampleBuffer track = source->samples;
  // A load of the deck may land while this pass works (a long stretch gives
  // it every chance): the result then belongs to a track the deck no longer
  // holds and is dropped, or it would put the old track back on the deck.
  // The install lock orders this check and send against the loads' own.
  auto send_if_current = [&](DeckAudio audio, bool keylocked) {
    auto install = records_->install[deck.index()].lock();
    const auto now = source_audio(deck);
    if (!now || now->samples != track) return;
    replace_deck_audio(deck, std::move(audio), true, keylocked);
  };
  const ParamFrame frame = params_.load();
  if (!frame.decks[deck.index()].keylock) {
    params_.set_stretch_ratio(deck, 1.0f);
    source->stretch_ratio = 1.0f;
    send_if_current(std::move(*source), false);
    return;
  }
  const float effective = keylock_stretch_ratio(ratio);
  // Stored before the stretch: until the new buffer arrives the render core
  // plays the previous one against this ratio (and clamps the speed).
  params_.set_stretch_ratio(deck, effective);
  if (std::fabs(effective - 1.0f) <= kKeylockUnityTolerance) {
    source->stretch_ratio = 1.0f;
    send_if_current(std::move(*source), true);
    return;
  }
  send_if_current(keylock_rendering(*source, effective), true);
}

void RealtimeEngine::set_keylock(EngineDeck deck, bool enabled) {
  params_.set_keylock(deck, enabled);
  const DeckParamFrame d = params_.load().decks[deck.index()];
  request_keylocked_audio_refresh(deck, d.sync_enabled ? d.sync_rate : d.rate);
}

void RealtimeEngine::set_deck_rate(EngineDeck deck, float rate) {
  params_.set_deck_rate(deck, rate);
  const DeckParamFrame d = params_.load().decks[deck.index()];
  if (d.keylock && !d.sync_enabled) request_keylocked_audio_refresh(deck, d.rate);
}

void RealtimeEngine::set_tempo_range(EngineDeck deck, TempoRange range) { params_.set_tempo_range(deck, range); }

DeckRuntimeSnapshot RealtimeEngine::deck_snapshot(EngineDeck deck) const {
  const ParamFrame p = params_.load();
  const auto& d = p.decks[deck.index()];
  auto track = source_audio(deck);
  DeckRuntimeSnapshot s;
  s.deck = deck;
  s.position_frames = position_frames(deck);
  s.sync_enabled = d.sync_enabled;
  s.keylock_enabled = d.keylock;
  if (track) {
    const float ratio = std::max(d.stretch_ratio, 0.01f);
    s.track_path = track->path_text();
    s.track_length_frames = static_cast<double>(track->frames()) / static_cast<double>(ratio);
    s.bpm = track->bpm;
    s.first_beat_offset_seconds = track->first_beat_offset_seconds;
    s.stretch_ratio = ratio;
    s.playing = params_.deck_playing(deck);
    s.has_stems = track->stems.has_value();
  }
  return s;
}

RealtimeEngineStats RealtimeEngine::stats() const {
  RealtimeEngineStats s;
  s.device_sample_rate = device_sample_rate_.load(std::memory_order_relaxed);
  s.buffer_frames = buffer_frames_;
  s.callback_count = cells_.callback_count->load(std::memory_order_relaxed);
  s.underruns = cells_.underruns->load(std::memory_order_relaxed);
  s.backend_underflows = backend_underflows_->load(std::memory_order_relaxed);
  s.command_overruns = command_overruns_->load(std::memory_order_relaxed);
  s.master_limiter_gain_reduction_db = master_limiter_gain_reduction_db();
  s.main_device = main_device_name_->get();
  s.cue_device = cue_device_name_->get();
  s.deck_a_position_frames = position_frames(EngineDeck::A);
  s.deck_b_position_frames = position_frames(EngineDeck::B);
  s.deck_c_position_frames = position_frames(EngineDeck::C);
  s.deck_d_position_frames = position_frames(EngineDeck::D);
  return s;
}

double RealtimeEngine::position_frames(EngineDeck deck) const noexcept {
  return static_cast<double>((*cells_.positions)[deck.index()].load(std::memory_order_relaxed));
}

std::array<float, 6> RealtimeEngine::vu_levels() const noexcept {
  const auto& decks = *cells_.deck_meters;
  const auto& master = *cells_.master_meter;
  return {decks[0].level(), decks[0].peak(), decks[1].level(), decks[1].peak(), master.level(), master.peak()};
}

float RealtimeEngine::master_limiter_gain_reduction_db() const noexcept {
  const float reduction = cells_.master_meter->gain_reduction_db();
  return reduction > 0.0f ? reduction : 0.0f;  // NaN reads as 0
}

std::uint64_t RealtimeEngine::keylock_refresh_count() const noexcept {
  return keylock_refresh_count_.load(std::memory_order_relaxed);
}

std::string RealtimeEngine::main_api_name() const {
  auto guard = main_stream_.mutex.lock();
  return main_stream_.value.api_name();
}

std::uint32_t RealtimeEngine::main_device_buffer_frames() const {
  auto guard = main_stream_.mutex.lock();
  return main_stream_.value.device_buffer_frames();
}

}  // namespace torvex::audio_engine

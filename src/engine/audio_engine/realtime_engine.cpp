#include "audio_engine/realtime_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "audio_engine/keylock_stretch.h"
#include "decode/decode.h"
#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "foundation/worker_group.h"
#include "loop_math/loop_math.h"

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
  // Streams next: their render cores hold drop senders and the audio. The
  // streams that switches replaced go first: every one is closed before the
  // engine ends.
  releaser_.finish();
  {
    auto guard = cue_stream_.mutex.lock();
    cue_stream_.value.reset();
  }
  {
    auto guard = main_stream_.mutex.lock();
    main_stream_.value = OutputStream();
  }
  {
    auto guard = routes_.mutex.lock();
    routes_.value = Routes{};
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
    auto guard = engine->routes_.mutex.lock();
    engine->routes_.value.main = main_tx;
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
      auto guard = engine->routes_.mutex.lock();
      engine->routes_.value.cue = cue_tx;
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
  // The process engine is never destroyed, so its sync thread runs until the
  // process ends and is never joined: that is safe at exit, as it reaches
  // only its stop signal (which it shares) and the engine it locks (never
  // destroyed), and it logs through the never-destroyed log sink.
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
  const auto period = std::chrono::microseconds(static_cast<long>(beat_sync::kTickSeconds * 1e6));
  // While no deck is synced (and the last tick let go of any that was) a
  // tick does nothing: sleep until a sync flag changes instead of waking
  // fifty times a second.
  bool idle = false;
  std::uint64_t seen_changes = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop->mutex);
      if (idle) {
        stop->wake.wait(lock, [&] { return stop->stop || stop->sync_changes != seen_changes; });
        if (stop->stop) return;
      } else if (stop->wake.wait_for(lock, period, [&] { return stop->stop; })) {
        return;
      }
      seen_changes = stop->sync_changes;
    }
    auto engine = weak.lock();
    if (!engine) return;
    try {
      // A test that ticks the sync itself keeps the thread awake but idle.
      idle = engine->sync_manual_.load(std::memory_order_acquire) ? false : engine->beat_sync_tick_shared();
    } catch (const std::exception& e) {
      // A failed keylock refresh or allocation costs this tick, never the thread.
      idle = false;
      foundation::log_tagged("RealtimeEngine", std::string("beat sync tick failed: ") + e.what());
    } catch (...) {
      idle = false;
      foundation::log_tagged("RealtimeEngine", "beat sync tick failed");
    }
  }
}

bool RealtimeEngine::beat_sync_tick_shared() {
  auto guard = sync_controller_mutex_.lock();
  return beat_sync_tick(sync_controller_);
}

void RealtimeEngine::set_beat_sync_manual(bool manual) { sync_manual_.store(manual, std::memory_order_release); }

void RealtimeEngine::beat_sync_step() { (void)beat_sync_tick_shared(); }

void RealtimeEngine::note_sync_change() {
  if (!sync_stop_) return;
  {
    std::lock_guard<std::mutex> guard(sync_stop_->mutex);
    ++sync_stop_->sync_changes;
  }
  sync_stop_->wake.notify_all();
}

bool RealtimeEngine::beat_sync_tick(beat_sync::BeatSyncController& controller) {
  const ParamFrame frame = params_.load();
  const bool any_synced = frame.decks[EngineDeck::A].sync_enabled || frame.decks[EngineDeck::B].sync_enabled;
  auto input = [&](EngineDeck deck) {
    const DeckParamFrame& d = frame.decks[deck.index()];
    beat_sync::SyncDeckInput in;
    in.sync_enabled = d.sync_enabled;
    in.keylock = d.keylock;
    in.rate = d.rate;
    in.stretch_ratio = d.stretch_ratio;
    in.playing = params_.deck_playing(deck);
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
  return !any_synced;
}

void RealtimeEngine::set_sync(EngineDeck deck, bool on) {
  if (params_.load().decks[deck.index()].sync_enabled != on) {
    params_.set_sync_enabled(deck, on);
    note_sync_change();
  }
}

bool RealtimeEngine::toggle_sync(EngineDeck deck) {
  const bool on = !params_.load().decks[deck.index()].sync_enabled;
  params_.set_sync_enabled(deck, on);
  note_sync_change();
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

std::shared_ptr<RealtimeEngine> started_engine() {
  if (std::getenv("TORVEX_HEADLESS") != nullptr) return nullptr;
  auto& cell = process_engine();
  std::lock_guard lock(cell.mutex);
  return cell.engine;
}

bool use_output_backend_for_process_engine(std::shared_ptr<OutputBackend> backend) {
  auto& cell = process_engine();
  std::lock_guard lock(cell.mutex);
  if (cell.engine) return false;
  cell.backend = std::move(backend);
  return true;
}

std::optional<Sender<RenderCommand>> RealtimeEngine::main_sender() const {
  auto guard = routes_.mutex.lock();
  if (routes_.mutex.poisoned()) return std::nullopt;
  return routes_.value.main;
}

std::optional<Sender<RenderCommand>> RealtimeEngine::cue_sender() const {
  auto guard = routes_.mutex.lock();
  if (routes_.mutex.poisoned()) return std::nullopt;
  return routes_.value.cue;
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
  // The audio a load or replacement takes the place of in the records is
  // let go only after the routes are: freeing a long rendering takes a while.
  std::optional<detail::PlayingAudio> replaced;
  {
    // The record and the sends under one hold of the routes: a switch that
    // re-creates the decks on a new core sees either all of this command or
    // none of it.
    auto routes = routes_.mutex.lock();
    const bool usable = !routes_.mutex.poisoned();
    if (usable) replaced = follow_deck_audio(command);
    Routes& r = routes_.value;
    if (usable && r.main && *r.main) {
      RenderCommand copy = command;
      main_sent = r.main->try_send(copy) == SendStatus::Sent;
      failed = !main_sent;
    } else {
      failed = true;
    }
    if (usable && r.outgoing && *r.outgoing) {
      RenderCommand copy = command;
      if (r.outgoing->try_send(copy) != SendStatus::Sent) failed = true;
    }
    if (usable && r.cue && *r.cue) {
      if (r.cue->try_send(command) != SendStatus::Sent) failed = true;
    }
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

std::optional<detail::PlayingAudio> RealtimeEngine::follow_deck_audio(const RenderCommand& command) {
  std::optional<detail::PlayingAudio> previous;
  auto keep_playing = [&](EngineDeck deck, const DeckAudio& audio, bool keylocked) {
    auto& slot = records_->playing[deck.index()];
    auto guard = slot.mutex.lock();
    if (slot.mutex.poisoned()) return;
    previous = std::exchange(slot.value, detail::PlayingAudio{audio, keylocked});
  };
  if (const auto* load = std::get_if<LoadDeck>(&command)) {
    records_->playing_frames[load->deck.index()].store(load->audio.frames(), std::memory_order_relaxed);
    keep_playing(load->deck, load->audio, false);
    return previous;
  }
  const auto* replace = std::get_if<ReplaceAudio>(&command);
  if (!replace) return previous;
  keep_playing(replace->deck, replace->audio, replace->keylocked);
  const std::size_t i = replace->deck.index();
  const std::uint64_t new_len = replace->audio.frames();
  const std::uint64_t old_len = records_->playing_frames[i].exchange(new_len, std::memory_order_relaxed);
  if (!replace->keep_position) return previous;
  auto& loop = records_->loops[i];
  auto guard = loop.mutex.lock();
  if (loop.mutex.poisoned() || !loop.value) return previous;
  // The render cores count lengths of 0 as 1; so does the rescale.
  loop.value->start_frame = loop_math::rescale_loop_frame(loop.value->start_frame, old_len, new_len);
  loop.value->end_frame = loop_math::rescale_loop_frame(loop.value->end_frame, old_len, new_len);
  return previous;
}

Result<std::optional<DeckLoopState>> RealtimeEngine::set_deck_loop(EngineDeck deck, std::uint32_t beats, bool enabled) {
  auto& record = records_->loops[deck.index()];
  if (!enabled) {
    this->command(ClearLoop{deck});
    auto guard = record.mutex.lock();
    if (!record.mutex.poisoned()) record.value.reset();
    return std::optional<DeckLoopState>();
  }
  if (auto valid = loop_math::validate_loop_beats(beats); !valid) return valid.error();
  const DeckRuntimeSnapshot snapshot = deck_snapshot(deck);
  if (!snapshot.track_path) return Error("deck has no track loaded");
  if (!snapshot.bpm) return Error("track has no BPM analysis; loop cannot beat-align");
  auto frames = loop_math::compute_beat_aligned_loop(
      snapshot.position_frames, *snapshot.bpm, snapshot.first_beat_offset_seconds.value_or(0.0),
      snapshot.stretch_ratio ? static_cast<double>(*snapshot.stretch_ratio) : 1.0, static_cast<double>(beats),
      kEngineSampleRate, snapshot.track_length_frames.value_or(std::numeric_limits<double>::max()));
  if (!frames) return frames.error();
  this->command(SetLoop{deck, true, frames->start, frames->end});
  const DeckLoopState state{frames->start, frames->end, beats};
  auto guard = record.mutex.lock();
  if (!record.mutex.poisoned()) record.value = state;
  return std::optional<DeckLoopState>(state);
}

std::pair<std::uint64_t, std::uint64_t> RealtimeEngine::trigger_scratch(EngineDeck deck,
                                                                        scratch::ScratchPattern pattern,
                                                                        std::uint32_t bars, bool quantize) {
  const DeckRuntimeSnapshot snapshot = deck_snapshot(deck);
  const double bpm =
      std::fmin(std::fmax(snapshot.bpm.value_or(120.0), scratch::kMinScratchBpm), scratch::kMaxScratchBpm);
  const auto position = foundation::saturating_cast<std::uint64_t>(std::max(snapshot.position_frames, 0.0));
  std::uint64_t start = position;
  if (quantize) {
    // Whole frames per beat from the track's first beat; the stretch ratio
    // is not applied to this grid.
    const std::uint64_t beat = scratch::frames_per_beat(bpm, kEngineSampleRate);
    const std::uint64_t first = snapshot.first_beat_offset_seconds
                                    ? foundation::saturating_round<std::uint64_t>(
                                          std::max(*snapshot.first_beat_offset_seconds * kEngineSampleRate, 0.0))
                                    : 0;
    start = first + beat * ((position > first ? position - first : 0) / beat + 1);
  }
  auto schedule = scratch::build_schedule(pattern, bars, start, kEngineSampleRate, bpm);
  const std::uint64_t length = schedule->steps.size();
  this->command(Scratch{deck, std::move(schedule)});
  return {start, length};
}

void detail::DeckRecords::record_load(std::size_t i, DeckAudio audio) {
  {
    auto& slot = sources[i];
    auto guard = slot.mutex.lock();
    if (!slot.mutex.poisoned()) slot.value = std::move(audio);
  }
  auto& loop = loops[i];
  auto guard = loop.mutex.lock();
  if (!loop.mutex.poisoned()) loop.value.reset();
}

void RealtimeEngine::load_deck_audio_direct(EngineDeck deck, DeckAudio audio, bool autoplay) {
  const std::size_t i = deck.index();
  // A direct load is the newest choice for the deck: a decode still running
  // for it must not replace this audio when it finishes.
  records_->load_sequence[i].fetch_add(1, std::memory_order_acq_rel);
  auto install = records_->install[i].lock();
  // The commands before the record, as a decoded load sends them
  // (deck_load): a play sent by whoever sees the track loaded comes after.
  this->command(LoadDeck{deck, autoplay, audio});
  this->command(ClearLoop{deck});
  records_->record_load(i, std::move(audio));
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

bool RealtimeEngine::keylock_refresh_in_flight(EngineDeck deck) const {
  const auto& state = keylock_refresh_[deck.index()];
  auto guard = state.mutex.lock();
  return state.value.pending || state.value.running;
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

bool RealtimeEngine::clip_install(std::uint8_t slot, std::string path_text, DeckAudio audio, std::optional<double> bpm,
                                  const std::function<bool()>& gate) {
  if (slot >= clip_engine::kClipSlots) return false;
  auto guard = clip_configs_.mutex.lock();
  if (!gate()) return false;
  audio.bpm = bpm;
  const std::uint64_t frames = audio.frames();
  command(ClipLoad{slot, std::move(audio)});
  if (clip_configs_.mutex.poisoned()) return true;
  clip_engine::ClipSlotConfig& entry = clip_configs_.value[slot];
  entry.path = std::move(path_text);
  entry.bpm = bpm;
  entry.frames = frames;
  entry.loaded = true;
  entry.load_error.reset();
  return true;
}

bool RealtimeEngine::clip_slot_free_in_gate(std::uint8_t slot) const noexcept {
  if (slot >= clip_engine::kClipSlots || clip_configs_.mutex.poisoned()) return false;
  const clip_engine::ClipSlotConfig& entry = clip_configs_.value[slot];
  return !entry.loaded && !entry.path && (*cells_.clip_states)[slot].load().first == 0;
}

void RealtimeEngine::clip_record_load_error(std::uint8_t slot, std::string path_text, std::string error_text,
                                            const std::function<bool()>& gate) {
  if (slot >= clip_engine::kClipSlots) return;
  auto guard = clip_configs_.mutex.lock();
  if (!gate() || clip_configs_.mutex.poisoned()) return;
  clip_engine::ClipSlotConfig& entry = clip_configs_.value[slot];
  entry.path = std::move(path_text);
  entry.bpm.reset();
  entry.frames = 0;
  entry.loaded = false;
  entry.load_error = std::move(error_text);
}

void RealtimeEngine::clip_launch(std::uint8_t slot, float velocity) {
  if (slot >= clip_engine::kClipSlots) return;
  const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
  if (params_.clip_mode(slot) == clip_engine::ClipPlayMode::ToggleLoop) {
    const std::uint8_t state = (*cells_.clip_states)[slot].load().first;
    if (state == 1 || state == 2) {
      command(ClipStop{slot});
      return;
    }
  }
  const std::uint32_t beats = clip_engine::clip_quantize_beats(params_.clip_quantize());
  if (beats == 0) {
    command(ClipLaunch{slot, v, false, 0, 0});
    return;
  }
  const EngineDeck favoured = params_.load().crossfader_position > 0.0f ? EngineDeck::B : EngineDeck::A;
  const EngineDeck other = favoured == EngineDeck::B ? EngineDeck::A : EngineDeck::B;
  for (EngineDeck deck : {favoured, other}) {
    if (!params_.deck_playing(deck)) continue;
    const DeckRuntimeSnapshot s = deck_snapshot(deck);
    if (!s.bpm) continue;
    auto boundary = loop_math::compute_next_beat_boundary(
        beats, s.position_frames, *s.bpm, s.first_beat_offset_seconds.value_or(0.0),
        static_cast<double>(s.stretch_ratio.value_or(1.0f)), static_cast<double>(kEngineSampleRate));
    if (!boundary) continue;
    command(ClipLaunch{slot, v, true, static_cast<std::uint8_t>(deck.index()), *boundary});
    return;
  }
  command(ClipLaunch{slot, v, false, 0, 0});
}

void RealtimeEngine::clip_release(std::uint8_t slot) {
  if (slot < clip_engine::kClipSlots) command(ClipRelease{slot});
}

void RealtimeEngine::clip_stop(std::uint8_t slot) {
  if (slot < clip_engine::kClipSlots) command(ClipStop{slot});
}

void RealtimeEngine::clip_clear(std::uint8_t slot) {
  if (slot >= clip_engine::kClipSlots) return;
  command(ClipClear{slot});
  auto guard = clip_configs_.mutex.lock();
  if (clip_configs_.mutex.poisoned()) return;
  clip_engine::ClipSlotConfig& entry = clip_configs_.value[slot];
  entry.path.reset();
  entry.bpm.reset();
  entry.frames = 0;
  entry.loaded = false;
  entry.load_error.reset();
}

void RealtimeEngine::clip_set_name(std::uint8_t slot, std::optional<std::string> name) {
  if (slot >= clip_engine::kClipSlots) return;
  auto guard = clip_configs_.mutex.lock();
  if (!clip_configs_.mutex.poisoned()) clip_configs_.value[slot].name = std::move(name);
}

void RealtimeEngine::clip_set_color(std::uint8_t slot, std::uint8_t color_index) {
  if (slot >= clip_engine::kClipSlots) return;
  auto guard = clip_configs_.mutex.lock();
  if (!clip_configs_.mutex.poisoned()) clip_configs_.value[slot].color_index = color_index;
}

std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots> RealtimeEngine::clip_states() const noexcept {
  std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*cells_.clip_states)[i].load();
  return out;
}

clip_engine::ClipConfigs RealtimeEngine::clip_config_snapshot() const {
  auto guard = clip_configs_.mutex.lock();
  if (clip_configs_.mutex.poisoned()) return {};
  return clip_configs_.value;
}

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

// --- output device switching ---

namespace {

// How long a switch waits for the replaced core to take the commands already
// sent to it, so that the new core starts from their outcome. A core whose
// device went away never takes them: the switch then goes on without.
constexpr auto kDrainWait = std::chrono::milliseconds(25);
// How long the old output sounds on at most while the new core, whose stream
// runs, takes the decks over (its first period after the start can be late
// on a loaded server).
constexpr auto kTakeOverWait = std::chrono::milliseconds(250);

// Waits until the core behind `tx` has taken everything sent to it, or the
// wait is over.
void wait_until_taken(const Sender<RenderCommand>& tx, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (tx.has_pending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}

}  // namespace

void RealtimeEngine::set_switch_start_hook(std::function<void()> hook) {
  auto guard = switch_lock_.lock();
  switch_start_hook_ = std::move(hook);
}

void RealtimeEngine::take_over(std::optional<Sender<RenderCommand>> Routes::*current, Sender<RenderCommand>& tx) {
  auto routes = routes_.mutex.lock();
  std::optional<Sender<RenderCommand>>& slot = routes_.value.*current;
  if (slot && *slot) wait_until_taken(*slot, kDrainWait);
  // Commands are recorded and sent under this same hold, so the new core
  // gets these re-creations before any later command, and no command falls
  // between the records read here and the reroute below.
  rehydrate_core_after_stream_swap(tx);
  routes_.value.outgoing = std::exchange(slot, tx);
}

Result<void> RealtimeEngine::set_master_output_device_name(std::optional<std::string> name) {
  auto guard = switch_lock_.lock();
  // The stream stays on its device until the next start: the name that
  // says where the sound goes stays with it.
  if (!name) return {};
  auto [tx, rx] = make_channel<RenderCommand>(kCommandChannelCapacity);
  const std::uint64_t generation = capture_tap_->next_generation();
  // The new stream reports its device into a slot of its own: the engine's
  // name changes only once the stream runs.
  StreamWiring wiring{
      params_,      effects_,   std::move(rx),      drop_tx_, cells_, log_, std::make_shared<DeviceNameSlot>(),
      capture_tap_, generation, backend_underflows_};
  auto built = build_stream(*backend_, name, false, std::move(wiring));
  if (!built) return built.error();
  if (switch_start_hook_) switch_start_hook_();
  // Started before anything is handed over: a start that fails leaves the
  // old output playing, fed, recorded and named as before.
  if (auto started = built->stream.start(); !started) {
    return Error("rebuilt main output stream failed to start", started.error());
  }
  take_over(&Routes::main, tx);
  // The old stream sounds on until the new core has taken the decks over,
  // so that no period goes silent between them; the recording passes over
  // at the same moment.
  wait_until_taken(tx, kTakeOverWait);
  capture_tap_->commit_generation(generation);
  main_device_name_->set(*name);
  device_sample_rate_.store(built->native_sample_rate, std::memory_order_relaxed);
  OutputStream replaced;
  {
    auto streams = main_stream_.mutex.lock();
    replaced = std::exchange(main_stream_.value, std::move(built->stream));
  }
  // The old stream stops and its core goes on the release thread: closing
  // the device is no part of the switch's time.
  releaser_.release(std::move(replaced));
  {
    auto routes = routes_.mutex.lock();
    routes_.value.outgoing.reset();
  }
  refresh_keylock_after_device_switch();
  spawn_clip_reload_after_stream_swap(tx);
  return {};
}

Result<void> RealtimeEngine::set_cue_output_device_name(std::optional<std::string> name) {
  auto guard = switch_lock_.lock();
  if (!name) {
    cue_device_name_->set(std::nullopt);
    {
      auto routes = routes_.mutex.lock();
      routes_.value.cue.reset();
    }
    std::optional<OutputStream> closed;
    {
      auto streams = cue_stream_.mutex.lock();
      closed = std::exchange(cue_stream_.value, std::nullopt);
    }
    if (closed) releaser_.release(std::move(*closed));
    return {};
  }
  auto [tx, rx] = make_channel<RenderCommand>(kCommandChannelCapacity);
  StreamWiring wiring{
      params_, effects_, std::move(rx), drop_tx_, RenderCells::fresh(), log_, std::make_shared<DeviceNameSlot>(),
      nullptr, 0,        nullptr};
  auto built = build_stream(*backend_, name, true, std::move(wiring));
  if (!built) return built.error();
  if (switch_start_hook_) switch_start_hook_();
  if (auto started = built->stream.start(); !started) {
    return Error("rebuilt cue output stream failed to start", started.error());
  }
  take_over(&Routes::cue, tx);
  wait_until_taken(tx, kTakeOverWait);
  cue_device_name_->set(*name);
  std::optional<OutputStream> replaced;
  {
    auto streams = cue_stream_.mutex.lock();
    replaced = std::exchange(cue_stream_.value, std::optional<OutputStream>(std::move(built->stream)));
  }
  if (replaced) releaser_.release(std::move(*replaced));
  {
    auto routes = routes_.mutex.lock();
    routes_.value.outgoing.reset();
  }
  refresh_keylock_after_device_switch();
  spawn_clip_reload_after_stream_swap(tx);
  return {};
}

void RealtimeEngine::rehydrate_core_after_stream_swap(Sender<RenderCommand>& tx) {
  auto offer = [&](RenderCommand command) {
    if (tx.try_send(command) != SendStatus::Sent) command_overruns_->fetch_add(1, std::memory_order_relaxed);
  };
  for (EngineDeck deck : kAllDecks) {
    const std::size_t i = deck.index();
    std::optional<detail::PlayingAudio> playing;
    {
      auto& slot = records_->playing[i];
      auto lock = slot.mutex.lock();
      if (!slot.mutex.poisoned()) playing = slot.value;
    }
    if (!playing) continue;
    const bool was_playing = params_.deck_playing(deck);
    // The playhead counts frames of what the deck plays (a keylocked deck's
    // rendering included), which is exactly what the new core gets.
    const std::uint64_t frames = playing->audio.frames();
    const double position = std::max(position_frames(deck), 0.0);
    const std::uint64_t target =
        frames == 0 ? 0 : std::min(foundation::saturating_round<std::uint64_t>(position), frames - 1);
    const bool keylocked = playing->keylocked;
    // Loaded stopped, so the load does not raise a faded-down deck's volume;
    // the seek then starts it (with the usual fade-in) or just places it.
    offer(LoadDeck{deck, false, playing->audio});
    if (keylocked) offer(ReplaceAudio{deck, false, true, std::move(playing->audio)});
    if (was_playing || target > 0) offer(Seek{deck, target, was_playing});
    if (auto loop = deck_loop_state(deck)) offer(SetLoop{deck, true, loop->start_frame, loop->end_frame});
  }
}

void RealtimeEngine::refresh_keylock_after_device_switch() {
  const ParamFrame frame = params_.load();
  for (EngineDeck deck : kAllDecks) {
    const DeckParamFrame& d = frame.decks[deck.index()];
    if (!d.keylock || !source_audio(deck)) continue;
    const float rate = d.sync_enabled ? d.sync_rate : d.rate;
    std::optional<detail::PlayingAudio> playing;
    {
      auto& slot = records_->playing[deck.index()];
      auto lock = slot.mutex.lock();
      if (!slot.mutex.poisoned()) playing = slot.value;
    }
    // The new core plays the rendering the old one did; only a deck whose
    // wanted ratio moved since it was made needs another.
    if (playing && playing->keylocked &&
        std::fabs(playing->audio.stretch_ratio - keylock_stretch_ratio(rate)) <= kKeylockUnityTolerance) {
      continue;
    }
    request_keylocked_audio_refresh(deck, rate);
  }
}

void RealtimeEngine::spawn_clip_reload_after_stream_swap(Sender<RenderCommand> tx) {
  struct Entry {
    std::uint8_t slot = 0;
    std::string path;
    std::optional<double> bpm;
  };
  std::vector<Entry> entries;
  {
    auto guard = clip_configs_.mutex.lock();
    if (!clip_configs_.mutex.poisoned()) {
      for (std::size_t slot = 0; slot < clip_engine::kClipSlots; ++slot) {
        const auto& c = clip_configs_.value[slot];
        if (c.loaded && c.path) entries.push_back({static_cast<std::uint8_t>(slot), *c.path, c.bpm});
      }
    }
  }
  if (entries.empty()) return;
  // The reload decodes the pads' files one after another: an exit stops it
  // between files and waits for it (at most the exit's limit).
  static auto* const reloads = new foundation::WorkerGroup("clip-reload");  // NOLINT: intentionally leaked
  try {
    (void)reloads->start("torvex-clip-reload", [entries = std::move(entries), tx = std::move(tx),
                                                weak = weak_from_this()](std::stop_token stop) mutable {
      for (Entry& e : entries) {
        if (stop.stop_requested()) return;
        auto decoded = decode_to_stereo_48k(std::filesystem::path(e.path));
        if (decoded && decoded->frames() == 0) decoded = Error("no audio frames decoded from " + e.path);
        if (decoded) {
          decoded->bpm = e.bpm;
          tx.try_send(RenderCommand(ClipLoad{e.slot, std::move(*decoded)}));
          continue;
        }
        const std::string text = decoded.error().to_string();
        foundation::log_tagged("RealtimeEngine",
                               "clip " + std::to_string(e.slot) + " reload after device switch failed: " + text);
        if (auto engine = weak.lock()) {
          auto guard = engine->clip_configs_.mutex.lock();
          if (engine->clip_configs_.mutex.poisoned()) continue;
          auto& entry = engine->clip_configs_.value[e.slot];
          entry.loaded = false;
          entry.load_error = text;
        }
      }
    });
  } catch (...) {
    // No thread: the pads stay empty until loaded again, as a failed decode leaves them.
  }
}

}  // namespace torvex::audio_engine

#pragma once

// RealtimeEngine: the one live engine of the process. It owns the parameter
// blocks that control code writes, the main render core (and a cue core once
// a cue device is set) behind their output streams and bounded command
// channels, the cells the main core publishes (counters, positions, meters,
// pad states), the per-deck records of loaded tracks and loops, the capture
// tap of the set recorder, and the drop thread "torvex-audio-drop" that frees
// replaced buffers off the audio threads and writes the render log.
//
// Threads: every public member may be called from any thread. Nothing here
// waits for an audio thread: commands and drop hand-offs are bounded,
// lock-free sends, and a refused command is counted as an overrun, never
// retried or waited on. Each lock guards one member and is held only to copy
// a value in or out, with one exception: the command routes are held while a
// command is recorded and sent, and by a device switch while it re-creates
// the decks on the new core (at most 25 ms waiting for the old core to take
// what was sent to it). A lock whose holder threw is "broken" and its value
// reads as unavailable.
// The one slow call is the keylock refresh (and set_keylock / set_deck_rate,
// which request it): it time-stretches a whole track on the calling thread,
// so it is for worker and command threads, never for an audio callback.
//
// Lifetime: the process-wide engine (start_default / running_engine) is
// created lazily by its first user, on the system's audio layer, and lives
// until the process ends; a failed start is not remembered, the next
// request tries again.
// TORVEX_HEADLESS (any value, the empty one too) means no engine at all.
// Engines made with create() (tests, tools) stop their streams and threads
// when their last reference goes.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "audio_engine/beat_sync.h"
#include "audio_engine/channel.h"
#include "audio_engine/output_stream.h"
#include "audio_engine/params.h"
#include "audio_engine/render_command.h"
#include "audio_engine/render_core.h"
#include "audio_engine/render_log.h"
#include "capture_tap/capture_tap.h"
#include "clip_engine/clip_engine.h"
#include "engine_types/engine_types.h"
#include "foundation/poison_mutex.h"
#include "foundation/result.h"
#include "scratch/scratch.h"

namespace torvex::audio_engine {

// The error text of a start refused by TORVEX_HEADLESS.
inline constexpr std::string_view kHeadlessMessage = "TORVEX_HEADLESS is set — audio engine disabled";

// The engine's record of a deck's loop: output frames at 48000 Hz of the
// deck's current audio.
struct DeckLoopState {
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  std::uint32_t beats = 0;
  bool operator==(const DeckLoopState&) const = default;
};

// What a library track load already knows; each value skips its analysis.
// The tempo range a deck's track tempo is kept in when it is set by hand.
inline constexpr double kMinSourceBpm = 40.0;
inline constexpr double kMaxSourceBpm = 300.0;

struct AnalysisHint {
  std::optional<double> bpm;
  std::optional<double> first_beat_offset_seconds;
};

// One deck's transport as control code sees it. Every key is always written;
// absent values are null.
struct DeckRuntimeSnapshot {
  EngineDeck deck = EngineDeck::A;
  std::optional<std::string> track_path;
  double position_frames = 0.0;
  std::optional<double> track_length_frames;
  std::optional<double> bpm;
  std::optional<double> first_beat_offset_seconds;
  bool sync_enabled = false;
  bool keylock_enabled = false;
  std::optional<float> stretch_ratio;
  bool playing = false;
  bool has_stems = false;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck", s.deck);
    v("track_path", s.track_path);
    v("position_frames", s.position_frames);
    v("track_length_frames", s.track_length_frames);
    v("bpm", s.bpm);
    v("first_beat_offset_seconds", s.first_beat_offset_seconds);
    v("sync_enabled", s.sync_enabled);
    v("keylock_enabled", s.keylock_enabled);
    v("stretch_ratio", s.stretch_ratio);
    v("playing", s.playing);
    v("has_stems", s.has_stems);
  }
};

// The engine's statistics.
struct RealtimeEngineStats {
  std::uint32_t sample_rate = kEngineSampleRate;
  std::uint32_t device_sample_rate = kEngineSampleRate;
  // The engine's render block: 128 on every device (a device buffer of
  // another size is rendered in blocks of at most this many frames).
  std::uint32_t buffer_frames = static_cast<std::uint32_t>(kBufferFrames);
  std::uint64_t callback_count = 0;
  std::uint64_t underruns = 0;
  // Device buffers the main output's back end reported as underflowed (the
  // device ran dry before the engine delivered), beside the engine's own
  // underruns above.
  std::uint64_t backend_underflows = 0;
  std::uint64_t command_overruns = 0;
  float master_limiter_ceiling_dbfs = -1.0f;
  float master_limiter_gain_reduction_db = 0.0f;
  std::optional<std::string> main_device;
  std::optional<std::string> cue_device;
  double deck_a_position_frames = 0.0;
  double deck_b_position_frames = 0.0;
  double deck_c_position_frames = 0.0;
  double deck_d_position_frames = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("sample_rate", s.sample_rate);
    v("device_sample_rate", s.device_sample_rate);
    v("buffer_frames", s.buffer_frames);
    v("callback_count", s.callback_count);
    v("underruns", s.underruns);
    v("backend_underflows", s.backend_underflows);
    v("command_overruns", s.command_overruns);
    v("master_limiter_ceiling_dbfs", s.master_limiter_ceiling_dbfs);
    v("master_limiter_gain_reduction_db", s.master_limiter_gain_reduction_db);
    v("main_device", s.main_device);
    v("cue_device", s.cue_device);
    v("deck_a_position_frames", s.deck_a_position_frames);
    v("deck_b_position_frames", s.deck_b_position_frames);
    v("deck_c_position_frames", s.deck_c_position_frames);
    v("deck_d_position_frames", s.deck_d_position_frames);
  }
};

// One deck's keylock refresh requests. `ratio` is the ratio asked for last;
// `pending` says it has not been worked on yet; `running` says some caller is
// working through the deck's requests (and will pick up a pending one).
struct KeylockRefreshState {
  bool pending = false;
  float ratio = 0.0f;
  bool running = false;
};

namespace detail {

// A value behind its own poisoning lock.
template <class T>
struct Guarded {
  mutable foundation::PoisonMutex mutex;
  T value{};
};

// What the render cores were last told to play on a deck: the audio of the
// last load or replacement (a keylocked deck's time-stretched rendering
// included) and whether it was sent as keylocked. A new render core after a
// device switch is given exactly this.
struct PlayingAudio {
  DeckAudio audio;
  bool keylocked = false;
};

// The per-deck records that the engine and the decode threads share.
struct DeckRecords {
  std::array<Guarded<std::optional<DeckAudio>>, 4> sources;
  std::array<Guarded<std::optional<PlayingAudio>>, 4> playing;
  std::array<Guarded<std::optional<DeckLoopState>>, 4> loops;
  // Frames of the audio last sent to each deck (load or replacement): a
  // replacement that keeps the position moves the loop record by its length
  // over this one, as the render cores move theirs.
  std::array<std::atomic<std::uint64_t>, 4> playing_frames{};
  // Each load of a deck takes the next number; a decode that finishes after
  // a newer load of its deck was chosen is dropped, so the deck always ends
  // with the track chosen last.
  std::array<std::atomic<std::uint64_t>, 4> load_sequence{};
  // Serialises the install step (source slot, commands, loop) of loads of
  // one deck, and a keylock refresh's check-and-send against them.
  std::array<foundation::PoisonMutex, 4> install;

  // The records' part of a load of deck `i`, under its install lock once
  // the load's commands are sent: the deck's source is `audio` and it has
  // no loop.
  void record_load(std::size_t i, DeckAudio audio);
};

// A stop request a sleeping thread wakes up for.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // Bumped by every change of a deck's sync flag: the sync thread sleeps
  // through the time no deck is synced and wakes on it.
  std::uint64_t sync_changes = 0;
};

}  // namespace detail

class RealtimeEngine : public std::enable_shared_from_this<RealtimeEngine> {
  struct Private {
    explicit Private() = default;
  };

 public:
  // Use create() or start_default(); the key keeps the constructor to them.
  explicit RealtimeEngine(Private);

  // Builds an engine (`new` is a C++ keyword): the main stream on the named device
  // (the default output without a name) and, with a cue name, a cue stream on
  // that device. Fails with the stream build and start errors, or "failed to
  // spawn audio drop thread"; a failed creation leaves nothing running.
  static foundation::Result<std::shared_ptr<RealtimeEngine>> create(std::optional<std::string> main_device_name,
                                                                    std::optional<std::string> cue_device_name);
  // The same with the streams opened through `backend` (tests give a
  // virtual one); none means the system's audio layer, as above.
  static foundation::Result<std::shared_ptr<RealtimeEngine>> create(std::shared_ptr<OutputBackend> backend,
                                                                    std::optional<std::string> main_device_name,
                                                                    std::optional<std::string> cue_device_name);

  // The process-wide engine, created on first use. Fails with kHeadlessMessage
  // while TORVEX_HEADLESS is present, or with the creation error (not kept:
  // the next call tries again). Concurrent first callers wait for one creation.
  static foundation::Result<std::shared_ptr<RealtimeEngine>> start_default();

  RealtimeEngine(const RealtimeEngine&) = delete;
  RealtimeEngine& operator=(const RealtimeEngine&) = delete;
  ~RealtimeEngine();

  // Sends the command to both render cores without waiting. A refused send
  // (full channel, core gone, no main sender) adds 1 to the overrun counter,
  // once per call. A Play of a stopped deck with a track tells the capture
  // tap's listener (the set recorder) the deck became audible, before
  // sending; a ReplaceAudio that keeps the position moves the deck's loop
  // record with the new audio's length. Answers whether the main core's
  // channel took the command.
  bool command(RenderCommand command);

  // A copy of the main core's command sender; none when its lock is broken.
  std::optional<Sender<RenderCommand>> main_sender() const;
  // A copy of the cue core's sender; none without a cue output.
  std::optional<Sender<RenderCommand>> cue_sender() const;

  // --- snapshots and statistics (any thread, never waiting on audio) ---
  DeckRuntimeSnapshot deck_snapshot(EngineDeck deck) const;
  RealtimeEngineStats stats() const;
  double position_frames(EngineDeck deck) const noexcept;
  // Deck A level, A peak, deck B level, B peak, master level, master peak.
  std::array<float, 6> vu_levels() const noexcept;
  float master_limiter_gain_reduction_db() const noexcept;
  std::uint64_t keylock_refresh_count() const noexcept;

  // --- deck loads ---
  // (Loads with decoding and analysis: deck_load's load_deck_with_analysis.)
  // Loads decoded audio at once, without analysis, stems or recording marker.
  void load_deck_audio_direct(EngineDeck deck, DeckAudio audio, bool autoplay);
  // A copy of the deck's loaded track (sharing its buffers), or none.
  std::optional<DeckAudio> source_audio(EngineDeck deck) const;
  // Replaces the tempo of the deck's loaded track with `bpm` clamped to
  // 40..300 (the audio and first beat stay) and answers the tempo stored.
  // Snapshots and beat sync read it from then on. Fails with "deck has no
  // loaded track" or "deck_sources lock poisoned", changing nothing.
  foundation::Result<double> set_source_bpm(EngineDeck deck, double bpm);
  // Beat sync flags of a deck; the sync thread does the rest at its next tick.
  void set_sync(EngineDeck deck, bool on);
  // Stores the inverse of the deck's sync flag and answers the new value.
  bool toggle_sync(EngineDeck deck);
  // The deck's loop record, or none.
  std::optional<DeckLoopState> deck_loop_state(EngineDeck deck) const;

  // --- loops and scratches ---
  // Switched on: a loop of `beats` beats (1, 2, 4, 8, 16 or 32) from the last
  // beat of the grid at or before the playhead (never before the first beat),
  // cut at the track end, sent to both render cores and kept as the deck's
  // record, which it answers. Switched off: the loop is cleared (beats are not
  // looked at) and none is answered. Errors, changing nothing: the
  // loop_math::validate_loop_beats text, "deck has no track loaded", "track
  // has no BPM analysis; loop cannot beat-align", or the
  // loop_math::compute_beat_aligned_loop text.
  foundation::Result<std::optional<DeckLoopState>> set_deck_loop(EngineDeck deck, std::uint32_t beats, bool enabled);
  // Builds the pattern's schedule for `bars` bars at the deck's tempo (120
  // BPM without one, kept in 40..260) and sends it to the deck; it starts at
  // the playhead or, with `quantize`, on the next beat of the grid strictly
  // after it. Answers the start frame and the schedule's length in frames.
  // Allocates the schedule (up to 36.9 MB) on the calling thread.
  std::pair<std::uint64_t, std::uint64_t> trigger_scratch(EngineDeck deck, scratch::ScratchPattern pattern,
                                                          std::uint32_t bars, bool quantize);

  // --- keylock and tempo ---
  // Brings the deck's playing audio in line with its keylock flag for the
  // playback ratio `ratio`: with keylock on, a time-stretched copy of the
  // deck's source (same pitch, about frames / ratio long) replaces what the
  // deck plays, keeping its relative position; with keylock off, or a ratio
  // within 0.0001 of 1, the unstretched source goes back. Writes the deck's
  // stretch_ratio parameter before the work starts.
  //
  // Runs on the caller's thread, never on an audio thread: the caller that
  // finds the deck idle stretches, and keeps going while requests arrive
  // meanwhile (only the latest ratio is worked on); it returns once nothing
  // is pending. A caller that finds the deck busy only leaves its ratio and
  // returns at once. Decks are refreshed independently. A deck without a
  // loaded track consumes the request and nothing is sent; so does a deck
  // loaded with another track while the stretch ran (the stale result is
  // dropped).
  void request_keylocked_audio_refresh(EngineDeck deck, float ratio);
  // Whether a refresh of the deck is pending or being worked on.
  bool keylock_refresh_in_flight(EngineDeck deck) const;
  // Stores the keylock flag, then refreshes the deck at the ratio it plays
  // at (its sync rate while sync is on, else its rate). May stretch (above).
  void set_keylock(EngineDeck deck, bool enabled);
  // Stores the rate clamped into 1 +- the deck's tempo range; a keylocked
  // deck without sync is then refreshed at the stored rate (may stretch).
  void set_deck_rate(EngineDeck deck, float rate);
  // Stores the range and pulls the stored rate into it. No refresh: the next
  // rate or keylock change restretches.
  void set_tempo_range(EngineDeck deck, TempoRange range);
  // Sends ReplaceAudio to both render cores (a refused send is an overrun).
  void replace_deck_audio(EngineDeck deck, DeckAudio audio, bool keep_position, bool keylocked);

  // --- sampler pads (slots 0..15; a larger slot does nothing) ---
  // (Loads that decode a file: deck_load's clip_load_gated and clip_load.)
  // The last step of a pad load, under the configuration mirror's lock: asks
  // `gate`; when it admits, sends ClipLoad with `audio` (its tempo set to
  // `bpm`) to both render cores and records the slot as loaded from
  // `path_text` with the audio's frames and `bpm`. Answers whether the gate
  // admitted. The gate runs under the lock, so whatever a caller checks in it
  // cannot change before the load is sent. Any control thread.
  bool clip_install(std::uint8_t slot, std::string path_text, DeckAudio audio, std::optional<double> bpm,
                    const std::function<bool()>& gate);
  // For a gate of clip_install (and so of deck_load's clip_load_gated),
  // which runs under the mirror's lock: whether the slot holds no clip (no
  // path, not loaded) and its pad is idle. Reads the record without taking
  // the lock, so it is only for such a gate: anywhere else the record may
  // change under the read (use clip_config_snapshot and clip_states).
  bool clip_slot_free_in_gate(std::uint8_t slot) const noexcept;
  // Records a failed load when `gate` admits (asked under the mirror's lock):
  // path `path_text`, no tempo, 0 frames, not loaded, `error_text` as the
  // load error. The render cores keep their clip.
  void clip_record_load_error(std::uint8_t slot, std::string path_text, std::string error_text,
                              const std::function<bool()>& gate);
  // Velocity clamped to 0..1. A toggle_loop pad that is armed or playing is
  // stopped instead. Otherwise starts at once, or with a launch quantize on
  // the next 1-, 4- or 16-beat boundary of deck B (crossfader right of
  // centre) or A, whichever first plays with a tempo; at once when neither does.
  void clip_launch(std::uint8_t slot, float velocity);
  void clip_release(std::uint8_t slot);
  void clip_stop(std::uint8_t slot);
  // Empties the pad and its record (path, tempo, frames, loaded, load
  // error); the name and colour stay.
  void clip_clear(std::uint8_t slot);
  void clip_set_name(std::uint8_t slot, std::optional<std::string> name);
  void clip_set_color(std::uint8_t slot, std::uint8_t color_index);
  // The main core's published (state, progress) of each pad.
  std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots> clip_states() const noexcept;
  // A copy of the sixteen records; sixteen empty ones when the mirror's lock is broken.
  clip_engine::ClipConfigs clip_config_snapshot() const;

  // --- output devices (control threads; one switch at a time) ---
  // Moves the main output to the named device: a new stream with a new
  // render core is built and started on it, the decks are re-created on that
  // core from the engine's records (position, play state, loop, a keylocked
  // deck's rendering), and only then does it take over: commands go to it,
  // the set recording is fed by it and the reported device names it. While
  // the switch runs, commands reach both cores; once the new one runs, the
  // old stream stops and is closed on "torvex-stream-release" (the switch
  // does not wait for the device to close; the engine's end waits for every
  // such close). Keylocked decks whose ratio moved are re-rendered
  // and the sampler clips reloaded on "torvex-clip-reload". A failed build or
  // start returns its error and leaves the old output playing with its name,
  // control and recording. No name (the system default, which takes effect
  // at the next start): nothing changes; the output keeps playing where it
  // is, and the main device name goes on saying where that is.
  foundation::Result<void> set_master_output_device_name(std::optional<std::string> name);
  // The same for the cue (headphone) output, built with private counters and
  // no capture tap. No name: the cue output is closed (on the release
  // thread) and commands reach the main core only.
  foundation::Result<void> set_cue_output_device_name(std::optional<std::string> name);
  // Queues, without waiting, the commands that re-create every loaded deck
  // on the core behind `tx`: the audio last sent to the deck, its keylock
  // state, its playhead (a paused deck stays paused there) and its loop. A
  // refused command is discarded and counted as an overrun.
  void rehydrate_core_after_stream_swap(Sender<RenderCommand>& tx);
  // Re-renders the keylocked decks whose wanted stretch ratio differs from the
  // rendering they play (may time-stretch on the calling thread).
  void refresh_keylock_after_device_switch();
  // Decodes every loaded sampler slot again on "torvex-clip-reload" and loads
  // it into the core behind `tx`; a slot whose file fails is marked not
  // loaded with its error.
  void spawn_clip_reload_after_stream_swap(Sender<RenderCommand> tx);
  // For tests that drive the engine on a simulated clock: with `manual` on,
  // the beat-sync thread stops ticking and the test runs each tick itself
  // with beat_sync_step() (every 20 ms of its clock), on its own thread.
  void set_beat_sync_manual(bool manual);
  void beat_sync_step();
  // For tests only: runs during a switch between building the new stream and
  // starting it.
  void set_switch_start_hook(std::function<void()> hook);

  // --- shared state ---
  const AtomicParams& params() const noexcept { return params_; }
  const AtomicEffectsParams& effects() const noexcept { return effects_; }
  const std::shared_ptr<set_recording::ring::CaptureTap>& capture_tap() const noexcept { return capture_tap_; }
  // The back end's API of the main stream ("jack", "pulse", "alsa", "virtual").
  std::string main_api_name() const;
  // Frames per device buffer of the main stream as the layer granted them.
  std::uint32_t main_device_buffer_frames() const;

  // Shared with the decode threads.
  const std::shared_ptr<detail::DeckRecords>& deck_records() const noexcept { return records_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& command_overrun_counter() const noexcept {
    return command_overruns_;
  }

 private:
  // Where commands go: the main core, the cue core, and during a switch the
  // core being replaced. Held while a command is recorded and sent, so a
  // switch's re-creation commands and later commands reach a new core in
  // order.
  struct Routes {
    std::optional<Sender<RenderCommand>> main;
    std::optional<Sender<RenderCommand>> cue;
    std::optional<Sender<RenderCommand>> outgoing;
  };

  void stop_everything() noexcept;
  // The beat-sync thread's body: a tick every 20 ms while the engine lives.
  static void run_beat_sync(std::weak_ptr<RealtimeEngine> engine, std::shared_ptr<detail::StopSignal> stop) noexcept;
  // One tick; answers whether it left nothing to follow (no deck synced).
  bool beat_sync_tick(beat_sync::BeatSyncController& controller);
  // One tick of the engine's controller, under its lock.
  bool beat_sync_tick_shared();
  void note_sync_change();
  // One pass of the keylock refresh loop for the ratio taken from the deck's state.
  void refresh_keylocked_audio(EngineDeck deck, float ratio);
  // Keeps the records in step with a load or replacement about to be sent.
  // Answers the playing record the command replaced, for the caller to free.
  std::optional<detail::PlayingAudio> follow_deck_audio(const RenderCommand& command);
  // Installs a started stream's core behind `tx` in place of the one behind
  // `current` (none for a first cue output): waits briefly for the old core
  // to take the commands already sent, re-creates the decks and reroutes.
  void take_over(std::optional<Sender<RenderCommand>> Routes::*current, Sender<RenderCommand>& tx);

  std::shared_ptr<OutputBackend> backend_;
  Sender<DeckAudio> drop_tx_;
  AtomicParams params_;
  AtomicEffectsParams effects_;
  detail::Guarded<Routes> routes_;
  RenderCells cells_;
  std::shared_ptr<std::atomic<std::uint64_t>> backend_underflows_;
  std::shared_ptr<std::atomic<std::uint64_t>> command_overruns_;
  std::shared_ptr<detail::DeckRecords> records_;
  std::shared_ptr<DeviceNameSlot> main_device_name_;
  std::shared_ptr<DeviceNameSlot> cue_device_name_;
  std::shared_ptr<set_recording::ring::CaptureTap> capture_tap_;
  std::shared_ptr<RenderLog> log_;
  detail::Guarded<clip_engine::ClipConfigs> clip_configs_;
  detail::Guarded<OutputStream> main_stream_;
  detail::Guarded<std::optional<OutputStream>> cue_stream_;
  // Closes the streams that switches replaced, off the switching thread.
  StreamReleaser releaser_;
  std::atomic<std::uint64_t> keylock_refresh_count_{0};
  std::array<detail::Guarded<KeylockRefreshState>, 4> keylock_refresh_;
  foundation::PoisonMutex switch_lock_;
  // Guarded by switch_lock_.
  std::function<void()> switch_start_hook_;
  std::atomic<std::uint32_t> device_sample_rate_{kEngineSampleRate};
  std::uint32_t buffer_frames_ = static_cast<std::uint32_t>(kBufferFrames);
  std::thread drop_thread_;
  std::shared_ptr<detail::StopSignal> sync_stop_;
  // The beat sync's state, ticked by the sync thread or, when manual, a test.
  foundation::PoisonMutex sync_controller_mutex_;
  beat_sync::BeatSyncController sync_controller_;
  std::atomic<bool> sync_manual_{false};
  std::thread sync_thread_;
};

// The process-wide engine, or none when it is disabled or cannot start.
std::shared_ptr<RealtimeEngine> running_engine();

// The process-wide engine when some caller has started it, else none; never
// starts one. For pollers that run many times a second: running_engine would
// try a new start on every call while no device opens.
std::shared_ptr<RealtimeEngine> started_engine();

// For tests only: the back end the process-wide engine opens its streams
// through, in place of the system's audio layer. Call it before the first
// start_default / running_engine; once the engine exists it changes nothing
// and answers false. The program never calls it.
bool use_output_backend_for_process_engine(std::shared_ptr<OutputBackend> backend);

}  // namespace torvex::audio_engine

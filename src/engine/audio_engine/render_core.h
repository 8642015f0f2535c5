#pragma once

// RenderCore: the state one output stream's callback owns, and
// render_interleaved_f32, the body of that callback. It drains the core's
// command channel, snapshots the parameter blocks once, renders four decks
// (transport fades, speed, platter glide, scratch schedule, loops, stem
// lanes, the deck's effect chain, channel level, meters), the sixteen pads,
// the crossfader, the master volume and the master limiter, and writes the
// main or the cue mix.
//
// Threads: a core is built on a control thread (its effect chains allocate
// there) and from then on belongs to one audio thread. render_interleaved_f32
// never blocks, locks, allocates or logs directly: commands arrive over a
// lock-free channel, replaced audio leaves over the drop channel (or is
// leaked, never freed, when that channel is full), finished and replaced
// scratch schedules leave the same way, and log lines go to a lock-free
// RenderLog.
//
// Which core publishes what: each core writes the cells it is given
// (RenderCells). The engine gives the main core the engine-wide cells and the
// capture tap, and a cue core private cells and no tap, so only the main core
// feeds what control code reads.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "audio_engine/channel.h"
#include "audio_engine/params.h"
#include "audio_engine/render_command.h"
#include "audio_engine/render_log.h"
#include "audio_processor/audio_processor.h"
#include "capture_tap/capture_tap.h"
#include "clip_engine/clip_engine.h"
#include "engine_types/engine_types.h"
#include "master_limiter/master_limiter.h"
#include "scratch/scratch.h"

namespace torvex::audio_engine {

inline constexpr std::uint32_t kEngineSampleRate = 48000;
inline constexpr std::size_t kBufferFrames = 128;
// Transport, speed-jump and pad-stop fades.
inline constexpr std::uint64_t kFadeFrames = 240;

// Fade kinds of a deck.
inline constexpr std::uint8_t kFadeOutToPause = 0;
inline constexpr std::uint8_t kFadeOutToStop = 1;
inline constexpr std::uint8_t kFadeIn = 2;
inline constexpr std::uint8_t kFadeNone = 3;

static_assert(std::atomic<float>::is_always_lock_free, "the render publishes meters lock-free");

// A pair of f32 cells: a deck's level and peak. The two are independent
// relaxed cells (a reader may see a new level with the previous peak).
class DeckMeterCell {
 public:
  void store(float level, float peak) noexcept {
    level_.store(level, std::memory_order_relaxed);
    peak_.store(peak, std::memory_order_relaxed);
  }
  float level() const noexcept { return level_.load(std::memory_order_relaxed); }
  float peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

 private:
  std::atomic<float> level_{0.0f};
  std::atomic<float> peak_{0.0f};
};

// Master level, master peak and the limiter's gain reduction in dB, each its
// own relaxed cell.
class MasterMeterCell {
 public:
  void store(float level, float peak, float gain_reduction_db) noexcept {
    level_.store(level, std::memory_order_relaxed);
    peak_.store(peak, std::memory_order_relaxed);
    reduction_.store(gain_reduction_db, std::memory_order_relaxed);
  }
  float level() const noexcept { return level_.load(std::memory_order_relaxed); }
  float peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
  float gain_reduction_db() const noexcept { return reduction_.load(std::memory_order_relaxed); }

 private:
  std::atomic<float> level_{0.0f};
  std::atomic<float> peak_{0.0f};
  std::atomic<float> reduction_{0.0f};
};

// The shared cells a core publishes into. Readers: any thread, relaxed.
struct RenderCells {
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
  std::shared_ptr<std::atomic<std::uint64_t>> underruns;
  // Each deck's play position in whole frames.
  std::shared_ptr<std::array<std::atomic<std::uint64_t>, 4>> positions;
  std::shared_ptr<std::array<DeckMeterCell, 4>> deck_meters;
  std::shared_ptr<MasterMeterCell> master_meter;
  std::shared_ptr<clip_engine::ClipStates> clip_states;

  // A set of zeroed cells of its own (for a cue core or an offline render).
  static RenderCells fresh();
};

struct LoopRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

enum class ScratchState : std::uint8_t { None, Waiting, Running };

// One deck's playback state inside one core.
struct RenderDeck {
  RenderDeck() : fx(kEngineSampleRate) {}

  std::optional<LoopRegion> loop_region;
  std::optional<DeckAudio> audio;
  audio_processor::EffectsState fx;
  effects::eq::EqState applied_eq{};
  // Set by a load: the next settings step puts the deck's EQ at its settings
  // at once instead of ramping there from wherever it was.
  bool settle_eq = false;
  std::shared_ptr<const scratch::ScratchSchedule> scratch;
  std::uint64_t scratch_step = 0;
  ScratchState scratch_state = ScratchState::None;
  double position = 0.0;
  std::uint64_t fade_remaining = 0;
  double last_speed = 1.0;
  double read_position = 0.0;
  std::array<float, kStemLanes> lane_gains{1.0f, 1.0f, 1.0f, 1.0f};
  float level = 0.0f;
  float peak = 0.0f;
  float platter_speed = 1.0f;
  std::uint32_t noise_seed = 0x12345678u;
  // A scheduled start not yet due (Play with `at`), with its raise flag.
  std::optional<PlayAt> pending_start;
  bool pending_raise = true;
  bool playing = false;
  bool keylocked = false;
  bool gliding = false;
  std::uint8_t fade_kind = kFadeNone;
};

class RenderCore {
 public:
  // Control thread (allocates the decks' effect chains). `capture` and
  // `generation`: the set-recording tap and this core's stream generation;
  // give a cue core no tap.
  RenderCore(AtomicParams params, AtomicEffectsParams effects, Receiver<RenderCommand> commands,
             Sender<DeckAudio> drop_tx, RenderCells cells, std::shared_ptr<RenderLog> log,
             std::shared_ptr<set_recording::ring::CaptureTap> capture = nullptr, std::uint64_t generation = 0);
  RenderCore(const RenderCore&) = delete;
  RenderCore& operator=(const RenderCore&) = delete;

  // Fills `out` completely with interleaved samples over `channels` channels
  // (a shorter remainder at the end counts as a frame): the master mix, or,
  // with is_cue, the headphone mix. Any length. Runs with flush-to-zero and
  // denormals-are-zero set and restores the caller's floating-point state on
  // return. Audio thread; real-time safe.
  void render_interleaved_f32(std::span<float> out, std::uint16_t channels, bool is_cue) noexcept;

  // Inspection for the owner's thread (tests, the offline renderer).
  const RenderDeck& deck(EngineDeck deck) const noexcept { return decks_[deck.index()]; }
  const master_limiter::MasterLimiter& limiter() const noexcept { return limiter_; }
  const RenderCells& cells() const noexcept { return cells_; }
  const clip_engine::RenderClipSlot& clip_slot(std::size_t slot) const noexcept { return clip_slots_[slot]; }

 private:
  void apply(RenderCommand& command) noexcept;
  void apply_settings(const ParamFrame& p, const EffectsFrame& e) noexcept;
  // What one deck rendered over a block of frames: its output after the
  // chain and the channel level, whether it was sounding at the start of
  // each frame (the crossfader's lone-deck rule), and its read position
  // after each frame (the anchors pads follow).
  struct DeckBlock {
    std::array<float, kBufferFrames> left;
    std::array<float, kBufferFrames> right;
    std::array<bool, kBufferFrames> sounding;
    std::array<double, kBufferFrames> read_position;
    // A deck that sounds in no frame writes the same block call after call:
    // the first this many frames already hold silence at idle_position.
    std::size_t idle_frames = 0;
    double idle_position = 0.0;
  };
  // Renders frames 0..frames-1 (at most kBufferFrames) of one deck: the
  // transport frame by frame, then the effect chain over the whole block.
  // False when the block is silence throughout: no frame of the deck's
  // audio reached its chain.
  bool render_deck_block(std::size_t index, const DeckParamFrame& p, float level_gain, std::size_t frames,
                         DeckBlock& out) noexcept;
  // The transport of one frame (speed, platter, scratch, loop, read, fades).
  // False when the deck plays no audio this frame.
  bool render_deck_frame(std::size_t index, RenderDeck& d, const DeckParamFrame& p, bool stems, StereoFrame& s) noexcept;
  void finish_fade_step(std::size_t index, RenderDeck& d) noexcept;
  void start_fade_in(RenderDeck& d) noexcept;
  // Starts the deck as a Play does.
  void start_playing(EngineDeck deck, bool raise_volume) noexcept;
  // Starts each deck whose scheduled start falls into the next `frames` frames.
  void start_due_decks(std::size_t frames, const ParamFrame& p) noexcept;
  static float deck_speed(const RenderDeck& d, const DeckParamFrame& p) noexcept;
  void publish_position(std::size_t index, double position) noexcept;
  void drop_deck_audio(DeckAudio&& audio) noexcept;
  void drop_clip_audio(DeckAudio&& audio) noexcept;
  void drop_schedule(std::shared_ptr<const scratch::ScratchSchedule>&& schedule) noexcept;

  // Clips leaving a pad slot go to the drop channel like any audio.
  class ClipDrop final : public clip_engine::ClipDropSink {
   public:
    explicit ClipDrop(RenderCore& core) noexcept : core_(core) {}
    void drop(DeckAudio&& clip) noexcept override { core_.drop_clip_audio(std::move(clip)); }

   private:
    RenderCore& core_;
  };
  clip_engine::ClipAnchors clip_anchors() const noexcept { return {decks_[0].read_position, decks_[1].read_position}; }

  std::array<RenderDeck, 4> decks_;
  Sender<DeckAudio> drop_tx_;
  ClipDrop clip_drop_;
  std::array<clip_engine::RenderClipSlot, clip_engine::kClipSlots> clip_slots_;
  Receiver<RenderCommand> commands_;
  AtomicParams params_;
  AtomicEffectsParams effects_;
  RenderCells cells_;
  std::shared_ptr<RenderLog> log_;
  master_limiter::MasterLimiter limiter_;
  std::array<double, clip_engine::kClipSlots> pad_ratios_;
  // The pitch each pad's ratio was computed from: a ratio costs a pow, and
  // pitches rarely change between calls.
  std::array<float, clip_engine::kClipSlots> pad_ratio_semitones_;
  // The rack every deck's chain was last set to: the same for all four, so
  // an unchanged rack costs one comparison per call.
  EffectsFrame applied_effects_{};
  // Each deck's gain and trim and the level gain made of them (two pows).
  std::array<std::pair<float, float>, 4> level_gain_db_{};
  std::array<float, 4> level_gain_db_product_{};
  std::shared_ptr<set_recording::ring::CaptureTap> capture_;
  std::uint64_t generation_;
  std::array<scratch::AtomicPlatterParams*, 4> platters_;
  // Decks whose position advanced in the current call (published at its end).
  std::array<bool, 4> position_moved_{};
  std::array<DeckBlock, 4> deck_blocks_;
  // fade_gain_[n] = sin(pi/2 x n/240): a fade-out's gain with n frames left;
  // a fade-in's is fade_gain_[240 - n].
  std::array<float, kFadeFrames + 1> fade_gain_;
};

// Leaves a buffer allocated for the rest of the process instead of freeing
// it on the audio thread. Never allocates. Audio thread.
void leak_deck_audio(DeckAudio&& audio) noexcept;

}  // namespace torvex::audio_engine

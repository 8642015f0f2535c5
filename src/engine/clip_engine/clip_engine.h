#pragma once

// Sampler pads: the lock-free per-pad parameters (volume, pitch, play mode,
// bus gain, launch quantize), the published play state of each pad, and the
// render-side slot that each render core keeps per pad.
//
// AtomicClipParams and ClipStateAtomic: relaxed atomic cells, any thread.
// RenderClipSlot: owned by one render core; audio thread only; clips that
// leave it go to the render core's drop sink.
// ClipSlotConfig: the control side's record of a slot (the engine keeps
// sixteen behind its mirror lock).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine_types/engine_types.h"

namespace torvex::clip_engine {

inline constexpr std::size_t kClipSlots = 16;

enum class ClipPlayMode : std::uint8_t { OneShot = 0, ToggleLoop = 1, Hold = 2 };
enum class ClipQuantize : std::uint8_t { Off = 0, Beat = 1, Bar = 2, Phrase = 3 };

// Codes other than 1 and 2 read as one_shot.
constexpr ClipPlayMode clip_play_mode_from_code(std::uint8_t code) noexcept {
  return code == 1 ? ClipPlayMode::ToggleLoop : code == 2 ? ClipPlayMode::Hold : ClipPlayMode::OneShot;
}
// Codes above 3 read as off.
constexpr ClipQuantize clip_quantize_from_code(std::uint8_t code) noexcept {
  return code <= 3 ? static_cast<ClipQuantize>(code) : ClipQuantize::Off;
}

struct ClipSlotParams {
  float volume = 0.8f;
  float pitch_semitones = 0.0f;
  ClipPlayMode mode = ClipPlayMode::OneShot;
  bool operator==(const ClipSlotParams&) const = default;
};

// The plain copy of AtomicClipParams taken once per render call.
struct ClipParamsFrame {
  std::array<ClipSlotParams, kClipSlots> slots{};
  float bus_gain = 1.0f;
  ClipQuantize quantize = ClipQuantize::Off;
  bool operator==(const ClipParamsFrame&) const = default;
};

// Per-pad parameter cells. Setters clamp and store with relaxed ordering; a
// slot above 15 is ignored; a non-finite value stores the default.
class AtomicClipParams {
 public:
  AtomicClipParams() noexcept;
  AtomicClipParams(const AtomicClipParams&) = delete;
  AtomicClipParams& operator=(const AtomicClipParams&) = delete;

  void set_volume(std::size_t slot, float volume) noexcept;              // 0..1
  void set_pitch_semitones(std::size_t slot, float semitones) noexcept;  // -12..+12
  void set_mode(std::size_t slot, ClipPlayMode mode) noexcept;
  void set_bus_gain(float gain) noexcept;  // 0..1
  void set_quantize(ClipQuantize quantize) noexcept;
  // Stores a raw code unchecked (as a stored setting may hold any byte).
  void set_quantize_code(std::uint8_t code) noexcept;
  void set_mode_code(std::size_t slot, std::uint8_t code) noexcept;

  ClipPlayMode mode(std::size_t slot) const noexcept;
  ClipQuantize quantize() const noexcept;
  ClipParamsFrame load() const noexcept;

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "the render loads pad cells lock-free");
  struct Slot {
    std::atomic<float> volume;
    std::atomic<float> pitch_semitones;
    std::atomic<std::uint8_t> mode;
  };
  std::array<Slot, kClipSlots> slots_;
  std::atomic<float> bus_gain_;
  std::atomic<std::uint8_t> quantize_;
};

// One pad's published play state: 0 idle, 1 armed, 2 playing (a pad that is
// fading out reads playing), and progress 0..1.
class ClipStateAtomic {
 public:
  void store(std::uint8_t state, float progress) noexcept;
  std::pair<std::uint8_t, float> load() const noexcept;

 private:
  // Two independent relaxed cells, as every published value: a reader may
  // see a new state with the previous progress.
  std::atomic<float> progress_{0.0f};
  std::atomic<std::uint8_t> state_{0};
};

using ClipStates = std::array<ClipStateAtomic, kClipSlots>;

// Sixteen pads, all idle with progress 0.
std::shared_ptr<ClipStates> clip_state_array();

// Where clips that leave a render slot go: the render core's drop channel
// (or, when it is full, a leak). Audio thread; never blocks or allocates.
class ClipDropSink {
 public:
  virtual void drop(audio_engine::DeckAudio&& clip) noexcept = 0;

 protected:
  ~ClipDropSink() = default;
};

// Hands a clip that leaves a slot to the sink.
inline void defer_drop(audio_engine::DeckAudio&& clip, ClipDropSink& sink) noexcept { sink.drop(std::move(clip)); }

// The read positions (frames) of decks A and B in the current frame: the
// positions a quantized launch waits for.
struct ClipAnchors {
  double deck_a = 0.0;
  double deck_b = 0.0;
};

// Frames of the fade-out that ends a pad's sound.
inline constexpr std::uint32_t kClipFadeFrames = 240;

// One pad inside a render core: idle, armed (waiting for an anchor deck's
// playhead to reach its start frame), playing, or fading out over 240 frames
// before a pending action (stop, relaunch, armed relaunch, load, clear).
//
// Audio thread only. Never allocates or frees: clips move by value between
// current, pending and the drop sink.
class RenderClipSlot {
 public:
  enum class State : std::uint8_t { Idle, Armed, Playing, FadingOut };
  enum class Pending : std::uint8_t { Stop = 0, Relaunch = 1, RelaunchArmed = 2, Load = 3, Clear = 4 };

  // ClipLoad: an idle or armed slot takes the clip at once (its state
  // stays); a sounding one fades out first and then holds the clip, idle.
  void apply_load(audio_engine::DeckAudio clip, ClipDropSink& drop) noexcept;
  // ClipLaunch. `anchor_deck` 0 is deck A, 1 deck B; any other anchor
  // starts at the first frame. `start_frame` counts only when scheduled.
  void apply_launch(float velocity, bool scheduled, std::uint8_t anchor_deck, double start_frame,
                    const ClipAnchors& anchors) noexcept;
  // ClipStop.
  void apply_stop() noexcept;
  // ClipRelease: a stop for a hold pad, nothing for the other modes.
  void apply_release(ClipPlayMode mode) noexcept;
  // ClipClear: the slot ends up idle without a clip (after a fade-out when
  // it sounds).
  void apply_clear(ClipDropSink& drop) noexcept;

  // Takes the call's volume and bus gain; the render core calls it for
  // every pad once per render call, before the first frame (process_frame
  // must be given the same values).
  void begin_call(const ClipSlotParams& params, float bus_gain) noexcept {
    volume_ = params.volume;
    bus_gain_ = bus_gain;
    gain_ = velocity_ * bus_gain_ * volume_;
  }

  // One output frame of this pad: `step` is 2^(semitones / 12), computed
  // once per render call; volume and mode come from `params`.
  //
  // Sixteen pads are rendered for every output frame, so the common cases
  // (idle, and playing inside the clip) are inline here; every other case
  // goes to the full state machine.
  audio_engine::StereoFrame process_frame(const ClipSlotParams& params, const ClipAnchors& anchors, ClipDropSink& drop,
                                          double step, float bus_gain) noexcept {
    if (state_ == State::Idle) return {};
    if (state_ == State::Playing) {
      // Playing keeps 0 <= position < frames, so no clamping is needed: the
      // last frame reads itself as its right neighbour. Without frames
      // frames_f_ is 0 and the full path takes over.
      const double next = position_ + step;
      if (next < frames_f_) {
        // Signed conversions: the position is far below 2^63, and unsigned
        // ones cost a branch each way.
        const auto whole = static_cast<std::int64_t>(position_);
        const float t = static_cast<float>(position_ - static_cast<double>(whole));
        const auto i = static_cast<std::size_t>(whole);
        const audio_engine::StereoFrame& a = data_[i];
        const audio_engine::StereoFrame& b = data_[i + 1 < count_ ? i + 1 : i];
        position_ = next;
        return {(a.left + (b.left - a.left) * t) * gain_, (a.right + (b.right - a.right) * t) * gain_};
      }
    }
    return process_frame_slow(params, anchors, drop, step, bus_gain);
  }

  // The state to publish after a render call: (0, 0) idle, (1, 0) armed,
  // (2, progress) playing or fading out.
  std::pair<std::uint8_t, float> published_state() const noexcept;

  // Inspection for tests and the owner's thread.
  State state() const noexcept { return state_; }
  Pending pending_action() const noexcept { return action_; }
  bool loaded() const noexcept { return current_.has_value(); }
  bool has_pending_clip() const noexcept { return pending_.has_value(); }
  std::size_t frames() const noexcept { return current_ ? current_->frames() : 0; }
  double position() const noexcept { return position_; }
  float velocity() const noexcept { return velocity_; }

 private:
  void start_fade(Pending action) noexcept;
  void arm(float velocity, std::uint8_t anchor, double start, const ClipAnchors& anchors) noexcept;
  void play(float velocity) noexcept;
  // Moves the pending clip, if any, into current (the old one to the sink).
  void take_pending(ClipDropSink& drop) noexcept;
  void finish_fade(const ClipAnchors& anchors, ClipDropSink& drop) noexcept;
  audio_engine::StereoFrame read(double x) const noexcept;
  audio_engine::StereoFrame process_frame_slow(const ClipSlotParams& params, const ClipAnchors& anchors,
                                               ClipDropSink& drop, double step, float bus_gain) noexcept;
  // Keeps the raw view of the current clip's frames in step with current_.
  void refresh_view() noexcept;

  std::optional<audio_engine::DeckAudio> current_;
  std::optional<audio_engine::DeckAudio> pending_;
  // The current clip's frames (null without a clip or frames), their count
  // and that count as a double.
  const audio_engine::StereoFrame* data_ = nullptr;
  std::size_t count_ = 0;
  double frames_f_ = 0.0;
  // The call's volume and bus gain, and velocity x bus gain x volume.
  float volume_ = 0.8f;
  float bus_gain_ = 1.0f;
  float gain_ = 0.8f;
  State state_ = State::Idle;
  // Armed, playing and fading: the velocity of the sound (or of the armed launch).
  float velocity_ = 1.0f;
  // Armed.
  std::uint8_t anchor_ = 0;
  double start_frame_ = 0.0;
  double last_anchor_position_ = 0.0;
  // Playing and fading.
  double position_ = 0.0;
  std::uint32_t remaining_ = 0;
  // Fading: what follows, with the values of a relaunch.
  Pending action_ = Pending::Stop;
  float relaunch_velocity_ = 1.0f;
  std::uint8_t relaunch_anchor_ = 0;
  double relaunch_start_ = 0.0;
};

// --- control side ---

// "one_shot", "toggle_loop", "hold" after ASCII lower-casing; nothing is
// trimmed; anything else (the empty text too) is none.
std::optional<ClipPlayMode> parse_clip_play_mode(std::string_view text);
// "off", "beat", "bar", "phrase" likewise.
std::optional<ClipQuantize> parse_clip_quantize(std::string_view text);
std::string_view clip_play_mode_name(ClipPlayMode mode) noexcept;
std::string_view clip_quantize_name(ClipQuantize quantize) noexcept;
// Beats of a launch grid: 1, 4 or 16; 0 for off.
std::uint32_t clip_quantize_beats(ClipQuantize quantize) noexcept;

// A slot as control code keeps it. Volume, pitch and mode are not here:
// they live in AtomicClipParams.
struct ClipSlotConfig {
  std::optional<double> bpm;
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::string> load_error;
  std::uint64_t frames = 0;
  bool loaded = false;
  std::uint8_t color_index = 0;
  bool operator==(const ClipSlotConfig&) const = default;
};

using ClipConfigs = std::array<ClipSlotConfig, kClipSlots>;

}  // namespace torvex::clip_engine

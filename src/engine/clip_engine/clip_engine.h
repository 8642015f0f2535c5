#pragma once

// Sampler pads: the lock-free per-pad parameters (volume, pitch, play mode,
// bus gain, launch quantize), the published play state of each pad, and the
// render-side slot that each render core keeps per pad.
//
// AtomicClipParams and ClipStateAtomic: relaxed atomic cells, any thread.
// RenderClipSlot: owned by one render core; audio thread only. For now a slot
// holds the clips it is given and renders silence; clips that leave it are
// handed back to the render core, which passes them to the drop thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// One pad inside a render core. Audio thread only; never allocates or frees:
// clips that leave the slot are returned to the caller.
class RenderClipSlot {
 public:
  // Installs a clip; returns the one it replaced, if any.
  std::optional<audio_engine::DeckAudio> apply_load(audio_engine::DeckAudio clip) noexcept {
    std::optional<audio_engine::DeckAudio> old = std::move(current_);
    current_ = std::move(clip);
    return old;
  }
  // Empties the slot; returns the clip it held, if any.
  std::optional<audio_engine::DeckAudio> apply_clear() noexcept {
    std::optional<audio_engine::DeckAudio> old = std::move(current_);
    current_.reset();
    return old;
  }

  bool loaded() const noexcept { return current_.has_value(); }

  // One output frame of this pad. Pads do not sound yet: silence.
  audio_engine::StereoFrame process_frame(const ClipSlotParams&, double /*step*/, float /*bus_gain*/) noexcept {
    return {};
  }

  // The state to publish after a render call: (state code, progress).
  std::pair<std::uint8_t, float> published_state() const noexcept { return {0, 0.0f}; }

 private:
  std::optional<audio_engine::DeckAudio> current_;
};

}  // namespace torvex::clip_engine

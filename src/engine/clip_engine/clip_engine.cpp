#include "clip_engine/clip_engine.h"

#include <algorithm>
#include <cmath>

namespace torvex::clip_engine {
namespace {

float load_f32(const std::atomic<float>& cell) noexcept { return cell.load(std::memory_order_relaxed); }
void store_f32(std::atomic<float>& cell, float value) noexcept { cell.store(value, std::memory_order_relaxed); }
float clamp_or(float value, float lo, float hi, float fallback) noexcept {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

constexpr ClipSlotParams kSlotDefaults{};
constexpr ClipParamsFrame kFrameDefaults{};

}  // namespace

AtomicClipParams::AtomicClipParams() noexcept {
  for (auto& slot : slots_) {
    store_f32(slot.volume, kSlotDefaults.volume);
    store_f32(slot.pitch_semitones, kSlotDefaults.pitch_semitones);
    slot.mode.store(static_cast<std::uint8_t>(kSlotDefaults.mode), std::memory_order_relaxed);
  }
  store_f32(bus_gain_, kFrameDefaults.bus_gain);
  quantize_.store(static_cast<std::uint8_t>(kFrameDefaults.quantize), std::memory_order_relaxed);
}

void AtomicClipParams::set_volume(std::size_t slot, float volume) noexcept {
  if (slot >= kClipSlots) return;
  store_f32(slots_[slot].volume, clamp_or(volume, 0.0f, 1.0f, kSlotDefaults.volume));
}

void AtomicClipParams::set_pitch_semitones(std::size_t slot, float semitones) noexcept {
  if (slot >= kClipSlots) return;
  store_f32(slots_[slot].pitch_semitones, clamp_or(semitones, -12.0f, 12.0f, kSlotDefaults.pitch_semitones));
}

void AtomicClipParams::set_mode(std::size_t slot, ClipPlayMode mode) noexcept {
  set_mode_code(slot, static_cast<std::uint8_t>(mode));
}

void AtomicClipParams::set_mode_code(std::size_t slot, std::uint8_t code) noexcept {
  if (slot >= kClipSlots) return;
  slots_[slot].mode.store(code, std::memory_order_relaxed);
}

void AtomicClipParams::set_bus_gain(float gain) noexcept {
  store_f32(bus_gain_, clamp_or(gain, 0.0f, 1.0f, kFrameDefaults.bus_gain));
}

void AtomicClipParams::set_quantize(ClipQuantize quantize) noexcept {
  set_quantize_code(static_cast<std::uint8_t>(quantize));
}

void AtomicClipParams::set_quantize_code(std::uint8_t code) noexcept {
  quantize_.store(code, std::memory_order_relaxed);
}

ClipPlayMode AtomicClipParams::mode(std::size_t slot) const noexcept {
  if (slot >= kClipSlots) return ClipPlayMode::OneShot;
  return clip_play_mode_from_code(slots_[slot].mode.load(std::memory_order_relaxed));
}

ClipQuantize AtomicClipParams::quantize() const noexcept {
  return clip_quantize_from_code(quantize_.load(std::memory_order_relaxed));
}

ClipParamsFrame AtomicClipParams::load() const noexcept {
  ClipParamsFrame frame;
  for (std::size_t i = 0; i < kClipSlots; ++i) {
    frame.slots[i].volume = load_f32(slots_[i].volume);
    frame.slots[i].pitch_semitones = load_f32(slots_[i].pitch_semitones);
    frame.slots[i].mode = mode(i);
  }
  frame.bus_gain = load_f32(bus_gain_);
  frame.quantize = quantize();
  return frame;
}

void ClipStateAtomic::store(std::uint8_t state, float progress) noexcept {
  const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  progress_.store(p, std::memory_order_relaxed);
  state_.store(state, std::memory_order_relaxed);
}

std::pair<std::uint8_t, float> ClipStateAtomic::load() const noexcept {
  return {state_.load(std::memory_order_relaxed), progress_.load(std::memory_order_relaxed)};
}

std::shared_ptr<ClipStates> clip_state_array() { return std::make_shared<ClipStates>(); }

}  // namespace torvex::clip_engine

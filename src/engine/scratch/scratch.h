#pragma once

// The platter record of a deck (the live hand on the record) and the
// scratch schedule that a canned scratch pattern becomes.
//
// AtomicPlatterParams: single relaxed atomic cells; any thread writes them
// (the front end at its drag rate), the render cores read them every frame.
// ScratchSchedule: built on a control thread, then immutable and shared by
// reference with both render cores.

#include <atomic>
#include <cstdint>
#include <vector>

namespace torvex::scratch {

enum class ScratchPattern : std::uint8_t { Baby = 0, Transformer = 1, Chirp = 2, Crab = 3 };

// How heavy the platter feels: tight, loose or motorized.
enum class PlatterFeel : std::uint8_t { Tight = 0, Loose = 1, Motorized = 2 };

// One output frame of a scratch: signed playback speed (1.0 = normal forward
// play) and fader gain (1 sounding, 0 cut).
struct ScratchStep {
  float velocity = 0.0f;
  float gain = 0.0f;
};

// The per-frame motion plan of a scratch pattern, starting at a deck position.
struct ScratchSchedule {
  std::vector<ScratchStep> steps;
  std::uint64_t start_frame = 0;
  ScratchPattern pattern = ScratchPattern::Baby;
};

// A plain copy of a platter record.
struct PlatterSnapshot {
  float hand_rate = 0.0f;
  float tau = 0.055f;
  float touch_gain = 12.0f;
  float release_gain = 20.0f;
  bool touched = false;
  bool needle_noise = false;
};

// One deck's platter cells. Created with the tight feel, hand rate 0, not
// touched, no needle noise. Every setter is a relaxed store; any thread.
class AtomicPlatterParams {
 public:
  AtomicPlatterParams() noexcept { set_feel(PlatterFeel::Tight); }
  AtomicPlatterParams(const AtomicPlatterParams&) = delete;
  AtomicPlatterParams& operator=(const AtomicPlatterParams&) = delete;

  // Writes the feel's time constant and glide gains.
  void set_feel(PlatterFeel feel) noexcept;
  // Touch state and hand speed; the speed is clamped to -4..4 and a
  // non-finite speed counts as 0.
  void set_touch(bool touched, float hand_rate) noexcept;
  void set_noise(bool on) noexcept;

  PlatterSnapshot snapshot() const noexcept;

  // Single-cell reads for the render core's per-frame law.
  bool touched() const noexcept { return touched_.load(std::memory_order_relaxed) != 0; }
  bool needle_noise() const noexcept { return needle_noise_.load(std::memory_order_relaxed) != 0; }
  float hand_rate() const noexcept { return load(hand_rate_); }
  float tau() const noexcept { return load(tau_); }
  float touch_gain() const noexcept { return load(touch_gain_); }
  float release_gain() const noexcept { return load(release_gain_); }

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "the render reads the platter every frame");
  static float load(const std::atomic<float>& cell) noexcept { return cell.load(std::memory_order_relaxed); }
  static void store(std::atomic<float>& cell, float value) noexcept { cell.store(value, std::memory_order_relaxed); }

  std::atomic<float> hand_rate_{0.0f};
  std::atomic<float> tau_{0.0f};
  std::atomic<float> touch_gain_{0.0f};
  std::atomic<float> release_gain_{0.0f};
  std::atomic<std::uint8_t> touched_{0};
  std::atomic<std::uint8_t> needle_noise_{0};
};

}  // namespace torvex::scratch

#pragma once

// Gater: a rhythmic volume gate with a linear closing ramp.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>

namespace torvex::effects::gater {

// JSON keys in output order: "enabled", "rate_hz", "depth", "duty_cycle", "smoothness".
struct GaterState {
  float rate_hz = 4.0f;      // gate cycles per second, used clamped to 0.1...32
  float depth = 0.8f;        // 0...1: how far the closed gate attenuates
  float duty_cycle = 0.5f;   // open share of a cycle, used clamped to 0.05...0.95
  float smoothness = 0.15f;  // half-width of the closing ramp in cycles, 0...0.49
  bool enabled = false;

  friend bool operator==(const GaterState&, const GaterState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("rate_hz", s.rate_hz);
    v("depth", s.depth);
    v("duty_cycle", s.duty_cycle);
    v("smoothness", s.smoothness);
  }
};
void read_json_value(const nlohmann::json& j, GaterState& out);

// One phase for both channels, advanced on the right channel.
// Audio thread only; real-time safe.
class GaterProcessor {
 public:
  // Settings: GaterState's defaults; phase 0.
  explicit GaterProcessor(std::uint32_t sample_rate) noexcept : sample_rate_(sample_rate) { set_state(state_); }

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const GaterState& state() const noexcept { return state_; }
  // Takes the settings and clamps them once, with the oscillator's step.
  void set_state(const GaterState& state) noexcept;
  float phase() const noexcept { return phase_; }

 private:
  float gain(float phase) const noexcept;

  std::uint32_t sample_rate_;
  float phase_ = 0.0f;
  GaterState state_{};
  // From the settings: the clamped duty cycle, ramp half-width and depth,
  // the ramp width and the phase step.
  float duty_ = 0.0f;
  float smooth_ = 0.0f;
  float depth_ = 0.0f;
  float ramp_ = 1.0f;
  float increment_ = 0.0f;
};

}  // namespace torvex::effects::gater

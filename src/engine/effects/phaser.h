#pragma once

// Phaser: four modulated first-order all-pass stages with feedback.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

#include "effects/detail/dsp.h"

namespace torvex::effects::phaser {

// JSON keys in output order: "enabled", "rate_hz", "depth", "feedback", "mix".
struct PhaserState {
  float rate_hz = 0.2f;    // used clamped to 0.02...4
  float depth = 0.6f;      // 0...1
  float feedback = 0.15f;  // used clamped to -0.95...0.95
  float mix = 0.3f;        // 0...1
  bool enabled = false;

  friend bool operator==(const PhaserState&, const PhaserState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("rate_hz", s.rate_hz);
    v("depth", s.depth);
    v("feedback", s.feedback);
    v("mix", s.mix);
  }
};
void read_json_value(const nlohmann::json& j, PhaserState& out);

// Audio thread only; real-time safe (no buffers at all).
class PhaserProcessor {
 public:
  // Settings: PhaserState's defaults; zeroed memory, phase 0.
  explicit PhaserProcessor(std::uint32_t sample_rate) noexcept : sample_rate_(sample_rate) { set_state(state_); }

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const PhaserState& state() const noexcept { return state_; }
  // Takes the settings and clamps them once, with the oscillator's step.
  void set_state(const PhaserState& state) noexcept;
  float phase() const noexcept { return phase_; }

 private:
  struct Stage {
    float x_prev = 0.0f;
    float y_prev = 0.0f;
  };
  float coefficient(float lfo) const noexcept;
  detail::Lanes coefficients(detail::Lanes lfo) const noexcept;
  float run(unsigned ch, float a, float x) noexcept;
  void run_chunk(const float* a_left, const float* a_right, float* left, float* right, std::size_t n) noexcept;

  std::array<std::array<Stage, 4>, 2> stages_{};
  std::array<float, 2> last_output_{};
  std::uint32_t sample_rate_;
  float phase_ = 0.0f;
  PhaserState state_{};
  // From the settings: the clamped depth, feedback and mix, and the phase step.
  float depth_ = 0.0f;
  float feedback_ = 0.0f;
  float mix_ = 0.0f;
  float increment_ = 0.0f;
};

}  // namespace torvex::effects::phaser

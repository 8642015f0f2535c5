#pragma once

// Flanger: a short modulated delay with feedback, mixed with the dry signal.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex::effects::flanger {

// JSON keys in output order: "enabled", "rate_hz", "depth_ms", "feedback", "mix".
struct FlangerState {
  float rate_hz = 0.25f;  // used clamped to 0.02...5
  float depth_ms = 2.5f;  // used clamped to 0.1...8
  float feedback = 0.2f;  // used clamped to -0.95...0.95
  float mix = 0.25f;      // wet share, used clamped to 0...1
  bool enabled = false;

  friend bool operator==(const FlangerState&, const FlangerState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("rate_hz", s.rate_hz);
    v("depth_ms", s.depth_ms);
    v("feedback", s.feedback);
    v("mix", s.mix);
  }
};
void read_json_value(const nlohmann::json& j, FlangerState& out);

// Per channel a circular buffer of max(ceil(rate * 0.01), 8) samples, sized
// here. The oscillator advances on the right channel only; the right channel
// reads it a quarter cycle ahead of the left.
//
// Construction allocates; process_sample is real-time safe (audio thread).
class FlangerProcessor {
 public:
  explicit FlangerProcessor(std::uint32_t sample_rate);

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place, frame by frame.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const FlangerState& state() const noexcept { return state_; }
  // Takes the settings and clamps them once, with the oscillator's step.
  void set_state(const FlangerState& state) noexcept;
  std::size_t buffer_length() const noexcept { return buffers_[0].size(); }
  float phase() const noexcept { return phase_; }

 private:
  std::array<std::vector<float>, 2> buffers_;
  std::array<std::size_t, 2> write_{};
  FlangerState state_{};
  std::uint32_t sample_rate_;
  float phase_ = 0.0f;
  // From the settings: the clamped depth, feedback and mix, and the phase step.
  float depth_ = 0.0f;
  float feedback_ = 0.0f;
  float mix_ = 0.0f;
  float increment_ = 0.0f;
};

}  // namespace torvex::effects::flanger

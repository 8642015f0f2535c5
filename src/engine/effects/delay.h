#pragma once

// Stereo echo delay with cross-feed between the channels.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>

#include "effects/detail/dsp.h"

namespace torvex::effects::delay {

// JSON keys in output order: "enabled", "time_ms", "feedback", "mix".
struct DelayState {
  float time_ms = 320.0f;  // echo time; the parameter setters limit it to 1...2000
  float feedback = 0.35f;  // used clamped to 0...0.95 (see the cross-feed note below)
  float mix = 0.2f;        // used as stored (the setters clamp it to 0...1)
  bool enabled = false;

  friend bool operator==(const DelayState&, const DelayState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("time_ms", s.time_ms);
    v("feedback", s.feedback);
    v("mix", s.mix);
  }
};
void read_json_value(const nlohmann::json& j, DelayState& out);

// A ring of samples kept at its maximum length (created full of zeros).
using DelayBuffer = detail::FullRing;

// Per channel a DelayBuffer of 2 * sample_rate samples (two seconds), sized
// here. Each ring takes its input plus feedback x (its own echo + half of the
// other channel's ring at half the delay); above a feedback of 0.633 that
// cross-feed share is narrowed so the loop gain never exceeds 0.95 and the
// echoes always die away. Construction allocates; process_sample is real-time safe (audio thread).
class DelayProcessor {
 public:
  explicit DelayProcessor(std::uint32_t sample_rate);

  float process_sample(unsigned channel, float x) noexcept;

  const DelayState& state() const noexcept { return state_; }
  void set_state(const DelayState& state) noexcept { state_ = state; }
  std::size_t buffer_length() const noexcept { return buffers_[0].length(); }

 private:
  std::array<DelayBuffer, 2> buffers_;
  DelayState state_{};
  std::uint32_t sample_rate_;
};

}  // namespace torvex::effects::delay

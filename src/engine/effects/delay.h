#pragma once

// Stereo echo delay with cross-feed between the channels.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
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
  // process_sample over a block, left and right in place, frame by frame
  // (the right channel's cross-feed hears the left channel's frame).
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const DelayState& state() const noexcept { return state_; }
  // Takes the settings and works out the delay and loop gains from them once.
  void set_state(const DelayState& state) noexcept;
  std::size_t buffer_length() const noexcept { return buffers_[0].length(); }

 private:
  float run(unsigned ch, float x) noexcept;

  std::array<DelayBuffer, 2> buffers_;
  DelayState state_{};
  std::uint32_t sample_rate_;
  // From the settings: the delay in samples, the clamped feedback and its
  // cross-feed share.
  std::size_t delay_ = 0;
  float feedback_ = 0.0f;
  float cross_ = 0.5f;
};

}  // namespace torvex::effects::delay

#pragma once

// Reverb: four parallel damped combs into two series all-passes per channel.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

#include "effects/detail/dsp.h"

namespace torvex::effects::reverb {

// JSON keys in output order: "enabled", "mix", "room_size", "damping".
struct ReverbState {
  float mix = 0.2f;        // 0...1
  float room_size = 0.5f;  // 0...1, scales the comb delays
  float damping = 0.4f;    // 0...1
  bool enabled = false;

  friend bool operator==(const ReverbState&, const ReverbState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("mix", s.mix);
    v("room_size", s.room_size);
    v("damping", s.damping);
  }
};
void read_json_value(const nlohmann::json& j, ReverbState& out);

// A ring of samples kept at its maximum length (created full of zeros).
using DelayLine = detail::FullRing;

// Line lengths are truncated from sample_rate * seconds: combs 29.7, 37.1,
// 41.1 and 43.7 ms, all-passes 5 and 1.7 ms; the right channel's combs are 23
// and its all-passes 7 samples longer. Construction allocates; process_sample
// is real-time safe (audio thread).
class ReverbProcessor {
 public:
  explicit ReverbProcessor(std::uint32_t sample_rate);

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const ReverbState& state() const noexcept { return state_; }
  // Takes the settings and works out the comb read delays and gains from
  // them once (they change only with the settings).
  void set_state(const ReverbState& state) noexcept;
  std::size_t comb_length(unsigned channel, std::size_t k) const noexcept {
    return channels_[channel & 1u].combs[k].length();
  }
  std::size_t allpass_length(unsigned channel, std::size_t k) const noexcept {
    return channels_[channel & 1u].allpasses[k].length();
  }

 private:
  struct Channel {
    std::array<DelayLine, 4> combs;
    std::array<DelayLine, 2> allpasses;
    std::array<float, 4> damping_store{};
  };
  void process_channel(Channel& c, float* x, std::size_t frames) noexcept;

  std::array<Channel, 2> channels_;
  ReverbState state_{};
  std::uint32_t sample_rate_;
  // From the settings: comb and all-pass read delays in samples, the clamped
  // damping and mix, and the comb feedback gain.
  std::array<std::size_t, 4> comb_delays_{};
  std::array<std::size_t, 2> allpass_delays_{};
  float damping_ = 0.0f;
  float mix_ = 0.0f;
  float comb_gain_ = 0.0f;
};

}  // namespace torvex::effects::reverb

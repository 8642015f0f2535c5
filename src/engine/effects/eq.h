#pragma once

// Three-band EQ with kills: a Linkwitz-Riley split at 250 Hz and 2500 Hz,
// each band scaled by its knob's gain, faded in and out over 5 ms.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvex::effects::eq {

// The deck's EQ knobs (0...1, 0.5 flat) and kills. JSON keys: "low", "mid",
// "high", "low_kill", "mid_kill", "high_kill".
struct EqState {
  float low = 0.5f;
  float mid = 0.5f;
  float high = 0.5f;
  bool low_kill = false;
  bool mid_kill = false;
  bool high_kill = false;

  friend bool operator==(const EqState&, const EqState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("low", s.low);
    v("mid", s.mid);
    v("high", s.high);
    v("low_kill", s.low_kill);
    v("mid_kill", s.mid_kill);
    v("high_kill", s.high_kill);
  }
};
void read_json_value(const nlohmann::json& j, EqState& out);

// Knob position -> linear gain: -24 dB at 0, 0 dB at 0.5, +12 dB at 1.
float knob_gain(float knob) noexcept;

// Nine biquad sections per channel (transposed direct form II, designed
// with the Audio EQ Cookbook at Q = 1/sqrt(2)):
//   low  = AP2500(LP250(LP250(x)))
//   m    = HP250(HP250(x)); mid = LP2500(LP2500(m)); high = HP2500(HP2500(m))
// While every knob is at 0.5 and no kill is on, the EQ is flat: once its wet
// amount has ramped to 0 it returns its input bit for bit and runs nothing.
//
// Construction: any thread. Everything else: the audio thread that owns the
// deck; real-time safe (no allocation, locks or system calls).
class EqProcessor {
 public:
  // Designs all sections; gains 1, wet amount 0, flat. A sample rate below
  // 5000 Hz (the 2500 Hz sections need it below Nyquist) is a programming
  // error: the program stops.
  explicit EqProcessor(std::uint32_t sample_rate);

  // "low", "mid" or "high" (exact); value clamped to 0...1, then the targets
  // are refreshed. Other names change nothing.
  void set_band(std::string_view band, float value) noexcept;
  // Same names; then refresh.
  void set_kill(std::string_view band, bool on) noexcept;
  // Replace all six fields, then refresh.
  void set_state(const EqState& state) noexcept;
  void update_state(const EqState& state) noexcept { set_state(state); }
  // Recompute band targets (kills applied) and the flat flag from the state.
  void refresh_targets() noexcept;
  // Jumps to the current targets without the 5 ms ramps and forgets the
  // filter memory: for a deck that starts playing in this processor's chain
  // with settings made before (a new render core after a device switch).
  void settle() noexcept;

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results.
  // Once the gains and the wet amount have reached their targets the
  // sections run with constant gains; while flat and faded out it returns at
  // once.
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  const EqState& state() const noexcept { return state_; }
  // Writable access for an owner that sets several fields and then calls
  // refresh_targets() itself.
  EqState& state_mut() noexcept { return state_; }
  bool flat() const noexcept { return flat_; }
  float wet(unsigned channel) const noexcept { return channels_[channel & 1u].wet; }

 private:
  struct Section {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    float run(float x) noexcept {
      const float y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      return y;
    }
  };
  struct Channel {
    std::array<Section, 9> sections{};
    std::array<float, 3> gains{1.0f, 1.0f, 1.0f};  // smoothed low, mid, high gains
    float wet = 0.0f;
  };

  void process_channel(Channel& c, float* x, std::size_t frames) noexcept;

  std::array<Channel, 2> channels_{};
  std::array<float, 3> band_gains_{1.0f, 1.0f, 1.0f};  // from the knobs
  std::array<float, 3> targets_{1.0f, 1.0f, 1.0f};     // kills applied
  float step_;
  EqState state_{};
  bool flat_ = true;
};

}  // namespace torvex::effects::eq

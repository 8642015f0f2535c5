#pragma once

// Beat roll: captures the most recent slice of audio once per enable and
// loops it until disabled.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex::effects::roll {

// JSON keys in output order: "enabled", "period_ms", "mix".
struct RollState {
  float period_ms = 250.0f;  // slice length, used clamped to 20...2000 ms
  float mix = 1.0f;          // 0...1
  bool enabled = false;

  friend bool operator==(const RollState&, const RollState&) = default;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.enabled);
    v("period_ms", s.period_ms);
    v("mix", s.mix);
  }
};
void read_json_value(const nlohmann::json& j, RollState& out);

// Every sample, enabled or not, goes into a per-channel history ring of
// max(ceil(rate * 2), 64) samples. The first sample after enabling copies the
// last n samples of both channels' history into the capture buffers; playback
// then loops them.
//
// The capture buffers are sized to the history length at construction (the
// longest slice that can ever be captured), so neither capturing nor
// discarding a slice allocates or frees on the audio thread; a discarded
// capture is emptied, not released.
//
// Construction allocates; process_sample and set_state are real-time safe
// (audio thread).
class RollProcessor {
 public:
  explicit RollProcessor(std::uint32_t sample_rate);

  float process_sample(unsigned channel, float x) noexcept;
  // process_sample over a block, left and right in place: the same results,
  // the first frame after an enable capturing as it does (the left sample
  // already in the history, the right one not yet).
  void process_block(float* left, float* right, std::size_t frames) noexcept;

  // Copies the state in and clears the armed flag, so an enabled state
  // captures a fresh slice at the next sample. A disabled state also empties
  // both capture buffers and resets the read indices.
  void set_state(const RollState& state) noexcept;
  const RollState& state() const noexcept { return state_; }

  std::size_t history_length() const noexcept { return history_[0].size(); }
  // Samples held in a channel's capture buffer (0 when nothing is captured).
  std::size_t captured_length(unsigned channel) const noexcept { return capture_len_[channel & 1u]; }
  bool armed() const noexcept { return armed_; }

 private:
  void capture() noexcept;
  void record(unsigned ch, const float* x, std::size_t frames) noexcept;
  void play(unsigned ch, float* x, std::size_t frames) noexcept;

  std::array<std::vector<float>, 2> history_;
  std::array<std::size_t, 2> history_write_{};
  std::array<std::vector<float>, 2> capture_;  // storage; the first capture_len_ samples count
  std::array<std::size_t, 2> capture_len_{};
  std::array<std::size_t, 2> capture_read_{};
  RollState state_{};
  std::uint32_t sample_rate_;
  bool armed_ = false;
};

}  // namespace torvex::effects::roll

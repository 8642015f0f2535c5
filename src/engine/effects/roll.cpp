#include "effects/roll.h"

#include <algorithm>
#include <cmath>

#include "effects/detail/dsp.h"
#include "foundation/numbers.h"

namespace torvex::effects::roll {

namespace {

std::size_t history_length_for(std::uint32_t sample_rate) {
  const auto n = static_cast<std::size_t>(std::ceil(static_cast<double>(sample_rate) * 2.0));
  return std::max<std::size_t>(n, 64);
}

}  // namespace

RollProcessor::RollProcessor(std::uint32_t sample_rate)
    : history_{std::vector<float>(history_length_for(sample_rate), 0.0f),
               std::vector<float>(history_length_for(sample_rate), 0.0f)},
      // A slice is at most the history length long, so this storage never
      // has to grow: capturing stays allocation-free on the audio thread.
      capture_{std::vector<float>(history_length_for(sample_rate), 0.0f),
               std::vector<float>(history_length_for(sample_rate), 0.0f)},
      sample_rate_(sample_rate) {}

void RollProcessor::set_state(const RollState& state) noexcept {
  if (!state.enabled) {
    capture_len_ = {0, 0};
    capture_read_ = {0, 0};
  }
  state_ = state;
  armed_ = false;
}

void RollProcessor::capture() noexcept {
  const std::size_t h = history_[0].size();
  const float slice_s = detail::clamp(state_.period_ms, 20.0f, 2000.0f) / 1000.0f;
  std::size_t n = foundation::saturating_round<std::size_t>(slice_s * static_cast<float>(sample_rate_));
  n = std::clamp<std::size_t>(n, 16, h);
  for (unsigned ch = 0; ch < 2; ++ch) {
    const std::vector<float>& hist = history_[ch];
    const std::size_t start = (history_write_[ch] + h - n) % h;  // oldest of the last n
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = start + i;
      capture_[ch][i] = hist[j < h ? j : j - h];
    }
    capture_len_[ch] = n;
    capture_read_[ch] = 0;
  }
  armed_ = true;
}

float RollProcessor::process_sample(unsigned channel, float x) noexcept {
  const unsigned ch = channel & 1u;
  std::vector<float>& hist = history_[ch];
  hist[history_write_[ch]] = x;
  history_write_[ch] = history_write_[ch] + 1 == hist.size() ? 0 : history_write_[ch] + 1;

  if (!state_.enabled || armed_) {
    armed_ = state_.enabled;
    if (!state_.enabled) return x;
  } else {
    capture();
  }

  const std::size_t len = capture_len_[ch];
  if (len == 0) return x;
  std::size_t& r = capture_read_[ch];
  const float out = capture_[ch][r];
  r = r + 1 >= len ? 0 : r + 1;
  const float m = detail::clamp(state_.mix, 0.0f, 1.0f);
  return out * m + x * (1.0f - m);
}

// Appends samples to the channel's history ring.
void RollProcessor::record(unsigned ch, const float* x, std::size_t frames) noexcept {
  std::vector<float>& hist = history_[ch];
  const std::size_t h = hist.size();
  std::size_t w = history_write_[ch];
  while (frames > 0) {
    const std::size_t n = std::min(frames, h - w);
    std::copy(x, x + n, hist.begin() + static_cast<std::ptrdiff_t>(w));
    x += n;
    frames -= n;
    w = w + n == h ? 0 : w + n;
  }
  history_write_[ch] = w;
}

// Loops the captured slice into the channel's samples.
void RollProcessor::play(unsigned ch, float* x, std::size_t frames) noexcept {
  const std::size_t len = capture_len_[ch];
  if (len == 0) return;
  const float* slice = capture_[ch].data();
  std::size_t r = capture_read_[ch];
  const float m = detail::clamp(state_.mix, 0.0f, 1.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    const float out = slice[r];
    r = r + 1 >= len ? 0 : r + 1;
    x[i] = out * m + x[i] * (1.0f - m);
  }
  capture_read_[ch] = r;
}

void RollProcessor::process_block(float* left, float* right, std::size_t frames) noexcept {
  if (frames == 0) return;
  if (!state_.enabled) {
    // Listening only: every sample still goes into the history.
    record(0, left, frames);
    record(1, right, frames);
    armed_ = false;
    return;
  }
  if (!armed_) {
    // The first sample after an enable: the left one is in the history when
    // the slice is taken, the right one is not.
    record(0, left, 1);
    capture();
    record(0, left + 1, frames - 1);
  } else {
    record(0, left, frames);
  }
  play(0, left, frames);
  record(1, right, frames);
  play(1, right, frames);
}

}  // namespace torvex::effects::roll

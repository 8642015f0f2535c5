/*
 * Builds sample vectors for audio tests and measures such vectors. The generators give one value
 * per frame, stereo interleaves two vectors, and the measurements walk a vector by start and
 * stride, so one side can be measured in place or first copied out with channel. No state is kept
 * between calls.
 */
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace torvex::test {

std::vector<float> sine(double hz, std::size_t frames, float amplitude, double sample_rate, double phase) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The angle is computed afresh from i, so rounding does not build up; 12000 Hz at 48000 with
    // amplitude 0.5 gives about 0, 0.5, 0, -0.5.
    out[i] = amplitude *
             static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate + phase));
  }
  return out;
}

std::vector<float> stereo(const std::vector<float>& mono) { return stereo(mono, mono); }

std::vector<float> stereo(const std::vector<float>& left, const std::vector<float>& right) {
  // Frames beyond the shorter side are dropped.
  const std::size_t frames = std::min(left.size(), right.size());
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

std::vector<float> clicks(std::size_t frames, std::size_t period, float amplitude, std::size_t offset) {
  std::vector<float> out(frames, 0.0f);
  // A zero period would never advance the loop below. With 10 frames, period 4 and offset 1, the
  // clicks fall on 1, 5 and 9.
  if (period == 0) return out;
  for (std::size_t i = offset; i < frames; i += period) out[i] = amplitude;
  return out;
}

std::vector<float> noise(std::size_t frames, float amplitude, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(frames);
  for (auto& s : out) s = dist(gen);
  return out;
}

double rms(const std::vector<float>& samples, std::size_t start, std::size_t stride) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = start; i < samples.size(); i += stride, ++n) sum += double(samples[i]) * double(samples[i]);
  // With no samples visited, as when start is past the end, the answer is 0 instead of a division
  // by zero.
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

float peak(const std::vector<float>& samples, std::size_t start, std::size_t stride) {
  float p = 0.0f;
  for (std::size_t i = start; i < samples.size(); i += stride) p = std::max(p, std::fabs(samples[i]));
  return p;
}

std::vector<float> channel(const std::vector<float>& interleaved, std::size_t index, std::size_t channels) {
  std::vector<float> out;
  out.reserve(interleaved.size() / channels);
  for (std::size_t i = index; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

}  // namespace torvex::test

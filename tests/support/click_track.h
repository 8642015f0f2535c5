#pragma once

// Click tracks for tempo and beat-grid tests: short 2 kHz bursts (2 ms,
// decaying) at exact beat positions, rounded to the nearest sample.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace torvex::test {

inline std::size_t click_frame(double bpm, double rate, double first_seconds, std::size_t beat) {
  return static_cast<std::size_t>(std::llround((first_seconds + 60.0 / bpm * static_cast<double>(beat)) * rate));
}

// Mono click track of the given length.
inline std::vector<float> click_track(double bpm, double rate, double seconds, double first_seconds = 0.0,
                                      float amplitude = 0.9f) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames, 0.0f);
  const auto burst = static_cast<std::size_t>(0.002 * rate);
  for (std::size_t beat = 0;; ++beat) {
    const std::size_t at = click_frame(bpm, rate, first_seconds, beat);
    if (at >= frames) break;
    for (std::size_t i = 0; i < burst && at + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      out[at + i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 2000.0 * t) *
                                                   (1.0 - static_cast<double>(i) / static_cast<double>(burst)));
    }
  }
  return out;
}

}  // namespace torvex::test

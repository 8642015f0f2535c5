#pragma once

// Click tracks for tempo and beat-grid tests: short 2 kHz bursts (2 ms,
// decaying) at exact beat positions, rounded to the nearest sample; and a
// drum pattern of a kick on every beat with a quieter noise hat on every
// off-beat.

#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Mono kick-and-hat pattern: on every beat a kick (a sine gliding from 150 Hz
// down to 50 Hz, 120 ms, decaying), on every off-beat a hat of white noise
// (30 ms, decaying fast) at about a quarter of the kick's level. The noise
// is repeatable: the same arguments give the same samples.
inline std::vector<float> kick_and_hat(double bpm, double rate, double seconds, double first_seconds = 0.0,
                                       float amplitude = 0.8f) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames, 0.0f);
  const auto kick_length = static_cast<std::size_t>(0.12 * rate);
  const auto hat_length = static_cast<std::size_t>(0.03 * rate);
  std::uint32_t state = 0x9e3779b9u;
  auto white = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  };
  for (std::size_t half = 0;; ++half) {
    const double beat = static_cast<double>(half) / 2.0;
    const auto at = static_cast<std::size_t>(std::llround((first_seconds + 60.0 / bpm * beat) * rate));
    if (at >= frames) break;
    if (half % 2 == 0) {
      double phase = 0.0;
      for (std::size_t i = 0; i < kick_length && at + i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.02)) / rate;
        out[at + i] += amplitude * static_cast<float>(std::sin(phase) * std::exp(-t / 0.04));
      }
    } else {
      for (std::size_t i = 0; i < hat_length && at + i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[at + i] += 0.25f * amplitude * static_cast<float>(white() * std::exp(-t / 0.008));
      }
    }
  }
  return out;
}

}  // namespace torvex::test

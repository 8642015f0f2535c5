#pragma once

// Test signals, generated rather than shipped: sine tones, click trains and
// seeded noise, as interleaved stereo or mono 32-bit float samples.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex::test {

inline constexpr double kTestSampleRate = 48000.0;

// Mono sine of the given frequency and peak amplitude.
std::vector<float> sine(double hz, std::size_t frames, float amplitude = 0.5f, double sample_rate = kTestSampleRate,
                        double phase = 0.0);

// Interleaved stereo (left, right, left, right ...) from one mono signal
// copied to both channels, or from two.
std::vector<float> stereo(const std::vector<float>& mono);
std::vector<float> stereo(const std::vector<float>& left, const std::vector<float>& right);

// Mono clicks: single samples of the given amplitude every `period` frames,
// starting at frame `offset`; silence elsewhere.
std::vector<float> clicks(std::size_t frames, std::size_t period, float amplitude = 1.0f, std::size_t offset = 0);

// Mono uniform white noise in [-amplitude, amplitude], repeatable for a seed.
std::vector<float> noise(std::size_t frames, float amplitude = 0.5f, std::uint32_t seed = 1);

// Measurements over mono samples (or one channel of interleaved ones, with
// stride 2 and start 0 or 1).
double rms(const std::vector<float>& samples, std::size_t start = 0, std::size_t stride = 1);
float peak(const std::vector<float>& samples, std::size_t start = 0, std::size_t stride = 1);
// One channel of an interleaved buffer.
std::vector<float> channel(const std::vector<float>& interleaved, std::size_t index, std::size_t channels = 2);

}  // namespace torvex::test

/*
 * Splits interleaved stereo into four stems by successive subtraction: each stage takes its part
 * out of what the stage before left, and the last stem receives the remainder. The constructor
 * derives the filters and the smoothing factors from the sample rate. Filter memories, envelopes
 * and gain live in the object and carry over between process calls, so one track needs one object
 * and its chunks in order.
 */
#include "filterbank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace torvex::stems_tool {

namespace {
double coefficient(double seconds, double rate) { return std::exp(-1.0 / (seconds * rate)); }
}  // namespace

// Dividing by a0 here lets process work without it. Gain is 1 at 0 Hz and q at the cutoff.
Biquad Biquad::lowpass(double hz, double rate, double q) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  Biquad f;
  f.b0 = (1.0 - c) / 2.0 / a0;
  f.b1 = (1.0 - c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

// Same denominator as the lowpass, but b0 + b1 + b2 is 0, which blocks a constant offset.
Biquad Biquad::highpass(double hz, double rate, double q) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  Biquad f;
  f.b0 = (1.0 + c) / 2.0 / a0;
  f.b1 = -(1.0 + c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

FilterBank::FilterBank(double rate)
    : voice_hp_(Biquad::highpass(300.0, rate)),
      voice_lp_(Biquad::lowpass(3400.0, rate)),
      fast_attack_(coefficient(0.001, rate)),
      fast_release_(coefficient(0.010, rate)),
      slow_attack_(coefficient(0.030, rate)),
      slow_release_(coefficient(0.150, rate)),
      gain_smooth_(coefficient(0.002, rate)) {
  // Two passes at 0.7071 each halve the level at 150 Hz.
  for (auto& f : bass_a_) f = Biquad::lowpass(150.0, rate);
  for (auto& f : bass_b_) f = Biquad::lowpass(150.0, rate);
}

// The stems are cleared before the input is read, so input must not be one of them. An odd last
// sample is dropped.
void FilterBank::process(const std::vector<float>& input, std::array<std::vector<float>, 4>& stems) {
  const std::size_t frames = input.size() / 2;
  for (auto& s : stems) s.assign(frames * 2, 0.0f);
  auto& vocals = stems[0];
  auto& drums = stems[1];
  auto& bass = stems[2];
  auto& other = stems[3];
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = input[2 * i];
    const float r = input[2 * i + 1];
    const float bl = bass_b_[0].process(bass_a_[0].process(l));
    const float br = bass_b_[1].process(bass_a_[1].process(r));
    const float rl = l - bl;
    const float rr = r - br;

    // Transients: a fast envelope running ahead of a slow one.
    const double level = 0.5 * (static_cast<double>(std::fabs(rl)) + static_cast<double>(std::fabs(rr)));
    fast_ = level + (level > fast_ ? fast_attack_ : fast_release_) * (fast_ - level);
    slow_ = level + (level > slow_ ? slow_attack_ : slow_release_) * (slow_ - level);
    // With fast 0.8 and slow 0.6 the target is 0.5; it reaches 1 once slow is half of fast. The
    // threshold avoids dividing by zero in silence.
    const double target = fast_ > 1e-9 ? std::clamp(2.0 * (fast_ - slow_) / fast_, 0.0, 1.0) : 0.0;
    gain_ = target + gain_smooth_ * (gain_ - target);
    const float g = static_cast<float>(gain_);
    const float dl = rl * g;
    const float dr = rr * g;

    const float mid = 0.5f * ((rl - dl) + (rr - dr));
    const float voice = voice_lp_.process(voice_hp_.process(mid));

    bass[2 * i] = bl;
    bass[2 * i + 1] = br;
    drums[2 * i] = dl;
    drums[2 * i + 1] = dr;
    vocals[2 * i] = voice;
    vocals[2 * i + 1] = voice;
    // Whatever is left, so that the four stems add back up to the input.
    other[2 * i] = l - bl - dl - voice;
    other[2 * i + 1] = r - br - dr - voice;
  }
}

}  // namespace torvex::stems_tool

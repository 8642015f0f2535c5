#pragma once

// The separation of the stand-in stems program: four stems from plain
// filters, no model. bass is the signal below about 150 Hz; drums the
// transient part of what remains; vocals the centre (mid) signal of the rest
// in the voice band, 300..3400 Hz, on both sides; other whatever is left. The
// four add back up to the input.
//
// Stateful across chunks, so a track can be processed piece by piece.

#include <array>
#include <cstddef>
#include <vector>

namespace torvex::stems_tool {

struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  static Biquad lowpass(double hz, double rate, double q = 0.7071067811865476);
  static Biquad highpass(double hz, double rate, double q = 0.7071067811865476);
  float process(float x) {
    const double in = x;
    const double y = b0 * in + z1;
    z1 = b1 * in - a1 * y + z2;
    z2 = b2 * in - a2 * y;
    return static_cast<float>(y);
  }
};

// Interleaved stereo in, four interleaved stereo stems out (vocals, drums,
// bass, other), each as long as the input.
class FilterBank {
 public:
  explicit FilterBank(double sample_rate);
  void process(const std::vector<float>& input, std::array<std::vector<float>, 4>& stems);

 private:
  std::array<Biquad, 2> bass_a_, bass_b_;  // per channel, two cascaded lowpasses
  Biquad voice_hp_, voice_lp_;             // on the mid signal
  double fast_ = 0.0, slow_ = 0.0, gain_ = 0.0;
  double fast_attack_, fast_release_, slow_attack_, slow_release_, gain_smooth_;
};

}  // namespace torvex::stems_tool

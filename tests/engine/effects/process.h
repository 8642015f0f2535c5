#pragma once

// Runs a processor (anything with process_sample(channel, x)) over
// interleaved stereo, left then right per frame, as the render core does.

#include <cstddef>
#include <vector>

namespace torvex::test {

template <class P>
std::vector<float> run_stereo(P& processor, const std::vector<float>& interleaved) {
  std::vector<float> out(interleaved.size());
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    out[i] = processor.process_sample(0, interleaved[i]);
    out[i + 1] = processor.process_sample(1, interleaved[i + 1]);
  }
  return out;
}

// The same mono signal on both channels; returns the left output.
template <class P>
std::vector<float> run_dual_mono(P& processor, const std::vector<float>& mono) {
  std::vector<float> out(mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    out[i] = processor.process_sample(0, mono[i]);
    processor.process_sample(1, mono[i]);
  }
  return out;
}

inline std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t to) {
  return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace torvex::test

#pragma once

// Runs a processor (anything with process_sample(channel, x)) over
// interleaved stereo, left then right per frame, as the render core does.

#include <algorithm>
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

// The same as run_stereo through the processor's block path, in calls of
// the given lengths (repeated): split into left and right, processed in
// place, interleaved again.
template <class P>
std::vector<float> run_blocks(P& processor, const std::vector<float>& interleaved,
                              const std::vector<std::size_t>& call_frames) {
  const std::size_t frames = interleaved.size() / 2;
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) left[i] = interleaved[2 * i], right[i] = interleaved[2 * i + 1];
  std::size_t done = 0;
  for (std::size_t call = 0; done < frames; ++call) {
    const std::size_t n = std::min(call_frames[call % call_frames.size()], frames - done);
    processor.process_block(left.data() + done, right.data() + done, n);
    done += n;
  }
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) out[2 * i] = left[i], out[2 * i + 1] = right[i];
  return out;
}

inline std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t to) {
  return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace torvex::test

/*
 * Converts a deck position in output frames to track seconds, picks a line of the beat grid there,
 * and converts that line back to frames, so rounding to frames comes after the grid arithmetic.
 * The loop and the boundary calculation share this path and differ in the line they pick: at or
 * before the position for a loop, after it for a boundary. Rejected input comes back as an error
 * in the Result, and frame numbers leave through saturating conversions.
 */
#include "loop_math/loop_math.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/numbers.h"

namespace torvex::loop_math {
namespace {

// NaN would already fail the comparison. The finite test is what keeps out infinity, which as a
// tempo would make a beat 0 seconds long.
bool usable(double value) noexcept { return std::isfinite(value) && value > 0.0; }

std::string allowed_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < kAllowedLoopBeats.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(kAllowedLoopBeats[i]);
  }
  return out + "]";
}

}  // namespace

foundation::Result<std::uint32_t> validate_loop_beats(std::uint32_t beats) {
  if (std::find(kAllowedLoopBeats.begin(), kAllowedLoopBeats.end(), beats) != kAllowedLoopBeats.end()) return beats;
  return foundation::Error("beats must be one of " + allowed_list() + " (got " + std::to_string(beats) + ")");
}

foundation::Result<LoopFrames> compute_beat_aligned_loop(double position_frames, double bpm, double first_beat_offset_s,
                                                         double stretch_ratio, double beats, double sample_rate,
                                                         double track_length_frames) {
  if (!usable(bpm)) return foundation::Error("bpm must be positive");
  if (!usable(beats)) return foundation::Error("beats must be positive");
  const double ratio = usable(stretch_ratio) ? stretch_ratio : 1.0;
  const double beat = 60.0 / bpm;
  // At 120 BPM a beat is 0.5 s. With offset 0.1 s, ratio 1 and 48000 Hz, frame 60000 is 1.25 s, so
  // k = floor(1.15 / 0.5) = 2 and the loop starts at 1.1 s, frame 52800. A position before the
  // first beat gives a negative k, which is raised to 0.
  const double k = std::max(std::floor((position_frames * ratio / sample_rate - first_beat_offset_s) / beat), 0.0);
  const double start_s = first_beat_offset_s + k * beat;
  const double end_s = start_s + beats * beat;
  // A negative first-beat offset can put the line before the audio begins, so the start is held at
  // frame 0.
  const double start = std::max(std::round(sample_rate * start_s / ratio), 0.0);
  double end = std::round(sample_rate * end_s / ratio);
  if (std::isfinite(track_length_frames)) end = std::min(end, std::floor(track_length_frames));
  // Written as a negation so that a NaN bound is refused too. It also catches a loop so short that
  // both ends round to the same frame.
  if (!(end > start)) {
    return foundation::Error("loop would be empty (start at/after track end); seek earlier or use fewer beats");
  }
  return LoopFrames{foundation::saturating_cast<std::uint64_t>(start), foundation::saturating_cast<std::uint64_t>(end)};
}

foundation::Result<std::uint64_t> compute_next_beat_boundary(std::uint32_t quantize_beats, double position_frames,
                                                             double bpm, double first_beat_offset_s,
                                                             double stretch_ratio, double sample_rate) {
  if (!usable(bpm)) return foundation::Error("bpm must be positive");
  if (quantize_beats == 0) return foundation::Error("quantize_beats must be positive");
  if (!usable(sample_rate)) return foundation::Error("sample_rate must be positive");
  if (!std::isfinite(position_frames)) return foundation::Error("position_frames must be finite");
  const double ratio = usable(stretch_ratio) ? stretch_ratio : 1.0;
  const double offset = std::isfinite(first_beat_offset_s) ? first_beat_offset_s : 0.0;
  const double interval = 60.0 / bpm * static_cast<double>(quantize_beats);
  const double m =
      std::max(std::floor((std::max(position_frames, 0.0) * ratio / sample_rate - offset) / interval) + 1.0, 0.0);
  // Rounding can pull line m back onto the position: a line at frame 100.4 rounds to 100, which is
  // not after position 100.2, so the next line is tried.
  for (int step = 0; step < 4; ++step) {
    const double line = m + static_cast<double>(step);
    const double candidate = std::max(std::round(sample_rate * (offset + interval * line) / ratio), 0.0);
    if (candidate > position_frames) return foundation::saturating_cast<std::uint64_t>(candidate);
  }
  return foundation::Error("beat grid is denser than one frame; cannot schedule a boundary");
}

// Frame 48000 of 96000 moved onto 120000 frames becomes 60000. The product is formed in double, so
// it cannot wrap as a 64-bit integer product could.
std::uint64_t rescale_loop_frame(std::uint64_t frame, std::uint64_t old_length, std::uint64_t new_length) noexcept {
  const double scaled = static_cast<double>(frame) * static_cast<double>(std::max<std::uint64_t>(new_length, 1)) /
                        static_cast<double>(std::max<std::uint64_t>(old_length, 1));
  return foundation::saturating_round<std::uint64_t>(scaled);
}

}  // namespace torvex::loop_math

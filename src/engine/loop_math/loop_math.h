#pragma once

// Beat arithmetic of deck loops and of launches quantized to the beat grid.
//
// Positions are output frames of a deck's current audio at `sample_rate`. A
// keylocked deck plays a copy of its track stretched by `stretch_ratio`: one
// output frame covers `stretch_ratio` frames of the track's own time, so
// track seconds = frames x ratio / sample_rate. The beat grid lives in track
// time: beats of 60 / bpm seconds from the first beat at `first_beat_offset_s`.
//
// A value is "usable" when it is finite and above zero. Pure functions; any
// thread. rescale_loop_frame is also real-time safe.

#include <array>
#include <cstdint>

#include "foundation/result.h"

namespace torvex::loop_math {

// The beat counts a deck loop may have.
inline constexpr std::array<std::uint32_t, 6> kAllowedLoopBeats = {1, 2, 4, 8, 16, 32};

// `beats` when it is allowed, else "beats must be one of [1, 2, 4, 8, 16, 32]
// (got N)".
foundation::Result<std::uint32_t> validate_loop_beats(std::uint32_t beats);

struct LoopFrames {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const LoopFrames&) const = default;
};

// A loop of `beats` beats starting on the last grid beat at or before the
// position (never before the first beat), cut at `track_length_frames` when
// that is finite. Errors: "bpm must be positive", "beats must be positive",
// and "loop would be empty (start at/after track end); seek earlier or use
// fewer beats". A ratio that is not usable counts as 1.
foundation::Result<LoopFrames> compute_beat_aligned_loop(double position_frames, double bpm, double first_beat_offset_s,
                                                         double stretch_ratio, double beats, double sample_rate,
                                                         double track_length_frames);

// The first line strictly after the position of a grid of every
// `quantize_beats`-th beat counted from the first beat. Errors, checked in
// this order: "bpm must be positive", "quantize_beats must be positive",
// "sample_rate must be positive", "position_frames must be finite", and
// "beat grid is denser than one frame; cannot schedule a boundary". A ratio
// that is not usable counts as 1, an offset that is not finite as 0.
foundation::Result<std::uint64_t> compute_next_beat_boundary(std::uint32_t quantize_beats, double position_frames,
                                                             double bpm, double first_beat_offset_s,
                                                             double stretch_ratio, double sample_rate);

// A loop bound of audio `old_length` frames long moved onto a replacement of
// `new_length` frames that holds the same music re-timed (a keylock
// stretch): frame x new / old, rounded. Lengths of 0 count as 1.
std::uint64_t rescale_loop_frame(std::uint64_t frame, std::uint64_t old_length, std::uint64_t new_length) noexcept;

}  // namespace torvex::loop_math

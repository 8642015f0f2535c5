#pragma once

// The keylock time stretch: a deck's whole source track re-timed by a ratio
// without changing its pitch, as a waveform-similarity overlap-add (fixed
// analysis hop, Hann windows, a correlation search for every segment,
// window-sum normalisation and a final loudness match). Stem lanes follow
// the segment positions chosen for the full mix, so they stay aligned with it.
//
// Threads: any thread but an audio callback. A stretch allocates buffers the
// size of the result and runs in time proportional to the track; the render
// cores only ever receive the finished buffers (a ReplaceAudio command). The
// segment search is one sequential pass (each segment is matched against the
// output the earlier ones left); the rest (the source's loudness, writing the
// output, the stem lanes, the gain step) runs beside it. A stretch uses the
// calling thread and up to three short-lived threads "torvex-keylock", all
// ended before the call returns.
// Pure functions: the source is only read, the result shares nothing with it
// (apart from sources too short to stretch, whose buffers are shared as is).

#include <cstddef>
#include <optional>
#include <vector>

#include "engine_types/engine_types.h"

namespace torvex::audio_engine {

// Ratios within this distance of 1 are played from the source as decoded.
inline constexpr float kKeylockUnityTolerance = 0.0001f;

// The ratio a keylock rendering is made for when `ratio` is asked for:
// max(ratio, 0.01), or exactly 1 when the ratio lies within 0.0001 of 1.
// A non-finite ratio counts as 1 (the parameter block stores its default
// for such values too).
float keylock_stretch_ratio(float ratio) noexcept;

// Stretched audio of one keylock rendering.
struct KeylockStretch {
  SampleBuffer samples;
  // Present when the source has stems; every stretched lane holds exactly as
  // many frames as `samples` (a lane the source lacks stays absent).
  std::optional<DeckStems> stems;
  // The loudness gain applied to the full mix and to every lane.
  float gain = 1.0f;
  // How far, on average, the stretched sound lies behind where the deck's
  // playhead puts it (output frame p at source frame p x ratio), in output
  // frames: positive is late. The search chooses each segment within its
  // radius of the playhead's source position, and on steady, repetitive
  // music (a held pad, whose period fits the radius many times) every
  // candidate in phase with it scores alike and the first of them wins:
  // the segments then come from near the search's lower bound, up to 5 ms
  // behind the beat. Taken from the positions chosen, halfway into what
  // each segment lays before the next one starts.
  double lateness_frames = 0.0;
  // The lateness along the track, one entry per segment (absent for sources
  // too short to stretch). What is heard of a beat is its onset, and an
  // onset lands as late as the segment that first lays it, which is placed
  // by the held sound before it: up to a period of that sound off the mean,
  // one beat 5 ms late and the next 2 ms early. Each entry is therefore the
  // mean of the segments within a second of it, weighted by how much
  // louder each one's source is than the one before (an onset), with a
  // small even weight beside, a straight-line taper with distance and the
  // whole-track mean where the audio is silent. Over a beat the curve moves
  // by two milliseconds or so: a deck reading along it changes pitch by
  // less than a tenth of a semitone, and never jumps.
  std::shared_ptr<const LatenessCurve> lateness_curve;
};

// Re-times the source's frames (and stem lanes) to last about frames / ratio
// at the same pitch. Ratios below 0.1 stretch by 10 at most. A source of
// fewer than 8 frames comes back unchanged (its buffers shared).
KeylockStretch keylock_stretch(const DeckAudio& source, float ratio);

// The keylock rendering of a deck's source audio for the effective ratio
// `ratio` (see keylock_stretch_ratio): the source's path, tempo and sample
// rate, the stretched frames and lanes, the first beat divided by `ratio` and
// stretch_ratio = `ratio`.
DeckAudio keylock_rendering(const DeckAudio& source, float ratio);

namespace detail {

// The sizes of one stretch of `frames` source frames by `ratio`, in frames.
struct StretchGeometry {
  double time_factor = 1.0;        // 1 / max(ratio, 0.1)
  std::size_t window = 0;          // min(frames, 1024)
  std::size_t overlap = 0;         // max(window / 2, 64)
  std::size_t analysis_hop = 1;    // window - overlap, at least 1
  std::size_t synthesis_hop = 1;   // round(time_factor * analysis_hop), at least 1
  // How far the source position of a segment moves from one segment to the
  // next: synthesis_hop / time_factor, so that output frame p holds about
  // source frame p / time_factor, as the deck's playhead reads it. The
  // whole analysis_hop would let the rounding of synthesis_hop drift the
  // output off that by up to a tenth of a percent: 40 ms forty seconds in.
  double analysis_advance = 1.0;
  std::size_t search_radius = 16;  // max(analysis_hop / 2, 16)
  std::size_t output_length = 0;   // ceil(time_factor * frames)
  std::size_t buffer_length = 0;   // output_length + window
};

StretchGeometry stretch_geometry(std::size_t frames, float ratio) noexcept;

// keylock_stretch with the input position the search chose for every segment
// after the first (segment k + 1 lies at output frame synthesis_hop x (k + 1)).
struct TracedStretch {
  KeylockStretch stretch;
  std::vector<std::size_t> positions;
};
TracedStretch keylock_stretch_traced(const DeckAudio& source, float ratio);

// The segment search alone (the part of a stretch that runs on one thread):
// the positions keylock_stretch_traced answers, without building the output.
std::vector<std::size_t> keylock_segment_positions(const DeckAudio& source, float ratio);

}  // namespace detail

}  // namespace torvex::audio_engine

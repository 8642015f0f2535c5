#pragma once

// A two-deck mix rendered without an output device, through a private render
// core of the same kind the output streams use. Shares nothing with a running
// engine. Runs on the caller's thread (plus a short-lived release thread).

#include <cstddef>
#include <vector>

#include "audio_engine/params.h"
#include "engine_types/engine_types.h"

namespace torvex::audio_engine {

// Loads deck_a and deck_b (autoplay, full level from frame 0) and returns
// `frames` stereo frames of the main mix at 48000 Hz. From `params` it takes,
// clamped as the parameter setters clamp, the crossfader position and curve,
// master volume, cue mix, and the volume, gain and trim of decks A and B;
// everything else keeps the defaults of fresh parameter blocks (effects off).
// A deck shorter than `frames` plays on in silence past its last frame.
std::vector<StereoFrame> offline_render(const SampleBuffer& deck_a, const SampleBuffer& deck_b,
                                        const ParamFrame& params, std::size_t frames);

}  // namespace torvex::audio_engine

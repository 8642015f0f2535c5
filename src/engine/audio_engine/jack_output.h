#pragma once

// Output streams straight on a JACK server, the system back end's first
// choice (output_stream.cpp falls back to RtAudio's other APIs when no JACK
// server answers).
//
// A "device" is a JACK client with audio input ports ("system" for the
// hardware), in the server's port order; the default is the client of the
// first physical playback port. A stream is a client of its own ("torvex",
// "torvex-cue") with one output port per channel, connected to the device's
// ports in order once started.
//
// Every call into the JACK library goes through jack_client::run: one at a
// time in the process and never longer than its deadline, after which the
// caller gets "audio server not responding". The server's shutdown notice
// only marks the stream dead; the stream's owner alone closes it. Before a
// stream's close is even asked for, its render gate is shut and every
// render call in flight has returned, so the renderer may go away at once
// whatever the server does afterwards.

#include <optional>
#include <vector>

#include "audio_engine/output_backend.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// None when no JACK server answers; otherwise the opened stream or the
// failure.
std::optional<foundation::Result<OpenedOutput>> open_jack_output(const StreamRequest& request,
                                                                 OutputRenderer& renderer);

// None when no JACK server answers; otherwise its output devices or the
// failure. Opens one client for the whole scan.
std::optional<foundation::Result<std::vector<AudioDeviceInfo>>> list_jack_outputs();

}  // namespace torvex::audio_engine

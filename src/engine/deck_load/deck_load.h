#pragma once

// Deck loading: a track file decoded, completed with what a deck needs to
// play in time (tempo, first beat, cached stems) and handed to the engine's
// render cores. It lives beside the engine rather than in it because it needs
// the decoder and the analysis, which themselves build on the engine's types;
// the engine itself never decodes a file.
//
// Threads: load_deck_with_analysis returns as soon as the decode thread
// "torvex-decode-" + the deck's letter has decoded the track's first audio,
// or with the reason it cannot (not audio, no audio stream, too long for
// this machine's memory ...), so that whoever asked can say so where the
// load was asked for; opening a file and decoding its first packet takes
// milliseconds. The thread then decodes the rest, installs the track in the
// deck's source slot and sends LoadDeck and ClearLoop without waiting. The
// analyses the hint leaves to do read the file at the same time on threads
// of their own, "torvex-tempo-" and "torvex-grid-" + the letter, which the
// decode thread waits for and joins: a load takes as long as the longest of
// its three decodes, and no analysis outlives it. Loads of one deck are
// numbered: a decode that finishes after a newer load of the same deck was
// started is dropped, so the deck ends with the track that was chosen last;
// a load that fails gives its number back, so the deck keeps what it had
// (an earlier load still decoding goes on to its end). A failure found
// after the first audio (a file that declared too short a length running
// past the memory budget) is only logged, and the deck keeps its track.
// derive_first_beat_offset_seconds runs on the caller's thread (it decodes).
//
// Pad loads (clip_load_gated, clip_load) decode and detect the tempo on the
// caller's thread, then hand the clip to the engine's sampler slot.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/realtime_engine.h"
#include "decode/decode.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// Why a deck load found no audio, as the deck says it after the file's
// name: "not an audio file", "no audio stream in the file", "the file
// cannot be read: <the system's reason>", "no decoder for codec <name>",
// "too long to load: the decoded track would take <N> MB, more than the
// <M> MB one track may use on this machine", "out of memory while
// decoding".
std::string deck_load_failure_text(const DecodeError& error);
// A file in which nothing decodes.
inline constexpr const char* kNoAudioDecodedText = "no audio could be decoded from the file";

// Decodes `path` on the thread "torvex-decode-" + the deck's letter, adds
// tempo (hint or detection), first beat (hint or beat grid) and cached
// stems, then loads it on both cores of `engine`; returns once the first
// audio decoded. Fails with "main command channel unavailable", "failed to
// spawn decode thread", or the reason the file gives no audio, worded to
// follow the file's name (deck_load_failure_text); the deck then keeps its
// track. Blocks while the file opens: any control thread, never an audio
// thread.
foundation::Result<void> load_deck_with_analysis(RealtimeEngine& engine, EngineDeck deck,
                                                 const std::filesystem::path& path, bool autoplay,
                                                 std::optional<AnalysisHint> hint);

// Deck loads of the process whose decode thread has not ended yet (a load
// that is still decoding, analysing or installing its track).
std::size_t deck_loads_in_flight() noexcept;

// The time in seconds of the first beat of the track's beat grid at `bpm`
// (0.0 for a grid without beats); the beat-grid error otherwise.
foundation::Result<double> derive_first_beat_offset_seconds(const std::filesystem::path& path, double bpm);

// What a pad load found: the clip's detected tempo (none when detection
// failed) and its frames at 48000 Hz.
struct ClipLoadResult {
  std::optional<double> bpm;
  std::uint64_t frames = 0;
};

// The error of a pad load whose gate refused after a good decode.
inline constexpr std::string_view kClipLoadSuperseded = "clip load superseded by a live edit";

// Loads `path` into pad `slot` (0..15) of `engine`: decodes it to stereo
// 48000 Hz, detects its tempo (a failure leaves it empty), then asks `gate`
// under the engine's mirror lock; when it admits, both render cores get the
// clip and the slot's record names it. Errors: "clip slot must be 0-15";
// the decoder's error or "no audio frames decoded from " + the path, which
// (when the gate admits) also becomes the slot's load error, the render
// cores keeping their clip; kClipLoadSuperseded when the gate refuses after
// a good decode, changing nothing. Blocks while it
// decodes: a control or worker thread, never an audio thread.
foundation::Result<ClipLoadResult> clip_load_gated(RealtimeEngine& engine, std::uint8_t slot,
                                                   const std::filesystem::path& path,
                                                   const std::function<bool()>& gate);
// The same with a gate that always admits.
foundation::Result<ClipLoadResult> clip_load(RealtimeEngine& engine, std::uint8_t slot,
                                             const std::filesystem::path& path);

}  // namespace torvex::audio_engine

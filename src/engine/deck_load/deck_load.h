#pragma once

// Deck loading: a track file decoded, completed with what a deck needs to
// play in time (tempo, first beat, cached stems) and handed to the engine's
// render cores. It lives beside the engine rather than in it because it needs
// the decoder and the analysis, which themselves build on the engine's types;
// the engine itself never decodes a file.
//
// Threads: load_deck_with_analysis returns as soon as the decode thread
// "torvex-decode-" + the deck's letter runs; that thread decodes, analyses,
// installs the track in the deck's source slot and sends LoadDeck and
// ClearLoop without waiting. Loads of one deck are numbered: a decode that
// finishes after a newer load of the same deck was started is dropped, so
// the deck ends with the track that was chosen last.
// derive_first_beat_offset_seconds runs on the caller's thread (it decodes).

#include <filesystem>

#include "audio_engine/realtime_engine.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// Decodes `path` on the thread "torvex-decode-" + the deck's letter, adds
// tempo (hint or detection), first beat (hint or beat grid) and cached
// stems, then loads it on both cores of `engine`; returns once the thread
// runs. Fails with "main command channel unavailable" or "failed to spawn
// decode thread". Any control thread.
foundation::Result<void> load_deck_with_analysis(RealtimeEngine& engine, EngineDeck deck,
                                                 const std::filesystem::path& path, bool autoplay,
                                                 std::optional<AnalysisHint> hint);

// The time in seconds of the first beat of the track's beat grid at `bpm`
// (0.0 for a grid without beats); the beat-grid error otherwise.
foundation::Result<double> derive_first_beat_offset_seconds(const std::filesystem::path& path, double bpm);

}  // namespace torvex::audio_engine

#pragma once

// Helpers of the live-engine tests: a fresh engine, waiting on a condition
// with a time-out, and generated audio for the decks.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/audio_engine.h"
#include "support/signals.h"
#include "support/wait.h"

namespace torvex::test {

// A fresh engine on the default output (and the named cue output), or null
// after a recorded failure.
inline std::shared_ptr<audio_engine::RealtimeEngine> make_engine(std::optional<std::string> cue = std::nullopt) {
  auto engine = audio_engine::RealtimeEngine::create(std::nullopt, std::move(cue));
  if (!engine) {
    ADD_FAILURE() << "engine did not start: " << engine.error().to_string();
    return nullptr;
  }
  return *engine;
}

// A stereo sine as a deck's audio.
inline audio_engine::DeckAudio sine_audio(double hz, std::size_t frames, float amplitude, const char* path) {
  audio_engine::DeckAudio audio;
  audio.path = path;
  audio.samples = audio_engine::make_sample_buffer(stereo(sine(hz, frames, amplitude)));
  return audio;
}

}  // namespace torvex::test

#pragma once

// Helpers of the live-engine tests: waiting on a condition with a time-out,
// and generated audio for the decks.

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine.h"
#include "support/signals.h"

namespace torvex::test {

// Polls `condition` every millisecond until it holds or `timeout` passes.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A stereo sine as a deck's audio.
inline audio_engine::DeckAudio sine_audio(double hz, std::size_t frames, float amplitude, const char* path) {
  audio_engine::DeckAudio audio;
  audio.path = path;
  audio.samples = audio_engine::make_sample_buffer(stereo(sine(hz, frames, amplitude)));
  return audio;
}

}  // namespace torvex::test

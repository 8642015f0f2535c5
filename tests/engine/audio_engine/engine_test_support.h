#pragma once

// Helpers of the engine tests: a fresh engine, on a virtual output (the
// engine's test back end, paced like the run's JACK dummy server) or on the
// real audio server, waiting on a condition with a time-out, and generated
// audio for the decks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/audio_engine.h"
#include "audio_engine/virtual_output.h"
#include "support/signals.h"
#include "support/wait.h"

namespace torvex::test {

// A virtual output: by default one device "system" (2 channels, the
// default output) whose clock renders 128-frame buffers at 48000 Hz, as the
// run's JACK dummy server does.
inline std::shared_ptr<audio_engine::VirtualOutputBackend> virtual_output(
    audio_engine::VirtualOutputBackend::Options options = {}) {
  return std::make_shared<audio_engine::VirtualOutputBackend>(std::move(options));
}

// A fresh engine on `output`'s default device (and the named cue device), or
// null after a recorded failure.
inline std::shared_ptr<audio_engine::RealtimeEngine> make_engine(std::shared_ptr<audio_engine::OutputBackend> output,
                                                                 std::optional<std::string> cue = std::nullopt) {
  auto engine = audio_engine::RealtimeEngine::create(std::move(output), std::nullopt, std::move(cue));
  if (!engine) {
    ADD_FAILURE() << "engine did not start: " << engine.error().to_string();
    return nullptr;
  }
  return *engine;
}

// The same on a virtual output of its own.
inline std::shared_ptr<audio_engine::RealtimeEngine> make_engine(std::optional<std::string> cue = std::nullopt) {
  return make_engine(virtual_output(), std::move(cue));
}

// The same on the system's audio layer: the run's JACK server.
inline std::shared_ptr<audio_engine::RealtimeEngine> make_live_engine(std::optional<std::string> cue = std::nullopt) {
  return make_engine(audio_engine::system_output_backend(), std::move(cue));
}

// Puts the process-wide engine (running_engine) on a virtual output; call it
// before anything in the process asks for that engine. Answers the output,
// the same one on every call.
inline std::shared_ptr<audio_engine::VirtualOutputBackend> use_virtual_output_for_process_engine() {
  static const auto output = [] {
    auto made = virtual_output();
    if (!audio_engine::use_output_backend_for_process_engine(made)) {
      ADD_FAILURE() << "the process-wide engine was already running";
    }
    return made;
  }();
  return output;
}

// Render calls of the main core so far.
inline std::uint64_t callbacks(const audio_engine::RealtimeEngine& engine) { return engine.stats().callback_count; }

// Waits until no callback has run for 20 periods in a row.
inline bool wait_for_silence(const audio_engine::RealtimeEngine& engine) {
  return wait_until([&] {
    const auto before = callbacks(engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return callbacks(engine) == before;
  });
}

// Threads of this process with the given (15-byte) name.
inline std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

// True once no thread of this process has the given name. A joined thread
// can still be listed for a moment: the join returns when the thread lets go
// of its memory, before the kernel drops its task.
inline bool no_thread_named(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return wait_until([&] { return threads_named(name) == 0; }, timeout);
}

// True once the pads' reload after an output switch has offered its clips
// to the new core. It decodes their files on a thread of its own, and a
// launch that reaches the new core before its clip finds the slot empty; a
// launch sent after the offer is taken after it.
inline bool pads_reloaded() { return no_thread_named("torvex-clip-rel", std::chrono::seconds(20)); }

// A stereo sine as a deck's audio.
inline audio_engine::DeckAudio sine_audio(double hz, std::size_t frames, float amplitude, const char* path) {
  audio_engine::DeckAudio audio;
  audio.path = path;
  audio.samples = audio_engine::make_sample_buffer(stereo(sine(hz, frames, amplitude)));
  return audio;
}

}  // namespace torvex::test

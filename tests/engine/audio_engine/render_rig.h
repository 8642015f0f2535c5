#pragma once

// A render core with its own parameter blocks and channels, for tests and
// benchmarks that render offline through the same call the callback uses.

#include <memory>
#include <vector>

#include "audio_engine/audio_engine.h"

namespace torvex::test {

struct RenderRig {
  RenderRig(std::shared_ptr<set_recording::ring::CaptureTap> tap = nullptr, std::uint64_t generation = 0) {
    build(std::move(tap), generation);
  }
  // A core that reads the given parameter blocks (an engine's, say).
  RenderRig(audio_engine::AtomicParams shared_params, audio_engine::AtomicEffectsParams shared_effects)
      : params(std::move(shared_params)), effects(std::move(shared_effects)) {
    build(nullptr, 0);
  }

  void build(std::shared_ptr<set_recording::ring::CaptureTap> tap, std::uint64_t generation) {
    auto [tx, rx] = audio_engine::make_channel<audio_engine::RenderCommand>(audio_engine::kCommandChannelCapacity);
    auto [dtx, drx] = audio_engine::make_channel<audio_engine::DeckAudio>(audio_engine::kDropChannelCapacity);
    commands = std::move(tx);
    drops = std::move(drx);
    core = std::make_unique<audio_engine::RenderCore>(params, effects, std::move(rx), std::move(dtx), cells, log,
                                                      std::move(tap), generation);
  }

  void send(audio_engine::RenderCommand command) { commands.try_send(command); }

  // Renders `frames` frames in one call.
  std::vector<float> render(std::size_t frames, std::uint16_t channels = 2, bool cue = false) {
    std::vector<float> out(frames * channels, 123.0f);
    core->render_interleaved_f32(out, channels, cue);
    return out;
  }
  // Renders in 128-frame calls and returns everything.
  std::vector<float> render_blocks(std::size_t blocks, std::uint16_t channels = 2, bool cue = false) {
    std::vector<float> all;
    for (std::size_t i = 0; i < blocks; ++i) {
      auto block = render(audio_engine::kBufferFrames, channels, cue);
      all.insert(all.end(), block.begin(), block.end());
    }
    return all;
  }

  const audio_engine::RenderDeck& deck(audio_engine::EngineDeck d) const { return core->deck(d); }
  std::uint64_t position(audio_engine::EngineDeck d) const { return (*cells.positions)[d.index()].load(); }

  audio_engine::AtomicParams params;
  audio_engine::AtomicEffectsParams effects;
  audio_engine::RenderCells cells = audio_engine::RenderCells::fresh();
  std::shared_ptr<audio_engine::RenderLog> log = std::make_shared<audio_engine::RenderLog>();
  audio_engine::Sender<audio_engine::RenderCommand> commands;
  audio_engine::Receiver<audio_engine::DeckAudio> drops;
  std::unique_ptr<audio_engine::RenderCore> core;
};

// A DeckAudio of constant stereo frames.
inline audio_engine::DeckAudio constant_audio(std::size_t frames, float left, float right, const char* path = "t") {
  audio_engine::DeckAudio audio;
  audio.path = path;
  audio.samples = audio_engine::make_sample_buffer(std::vector<audio_engine::StereoFrame>(frames, {left, right}));
  return audio;
}

// A DeckAudio whose frame i holds (i, -i) scaled, for position checks.
inline audio_engine::DeckAudio ramp_audio(std::size_t frames, float scale = 1e-6f) {
  std::vector<audio_engine::StereoFrame> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = {static_cast<float>(i) * scale, -static_cast<float>(i) * scale};
  audio_engine::DeckAudio audio;
  audio.path = "ramp";
  audio.samples = audio_engine::make_sample_buffer(std::move(v));
  return audio;
}

}  // namespace torvex::test

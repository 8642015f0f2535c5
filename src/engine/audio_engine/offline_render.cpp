/*
 * Renders two sample buffers through a temporary render core and returns the mix as stereo frames.
 * Parameters and both deck loads are set up before the core exists, and the core then fills one
 * interleaved buffer in a single call. A helper thread frees the buffers the core hands back and
 * drains its log, and it is joined before the result is converted.
 */
#include "audio_engine/offline_render.h"

#include <thread>

#include "audio_engine/render_core.h"
#include "foundation/thread.h"

namespace torvex::audio_engine {
namespace {

DeckAudio offline_audio(const SampleBuffer& samples, const char* name) {
  DeckAudio audio;
  audio.bpm = 120.0;
  audio.path = name;
  // A null buffer becomes an empty one, so the deck still loads, with zero frames.
  audio.samples = samples ? samples : make_sample_buffer(std::vector<StereoFrame>{});
  audio.first_beat_offset_seconds = 0.0;
  audio.sample_rate = kEngineSampleRate;
  audio.stretch_ratio = 1.0f;
  return audio;
}

}  // namespace

std::vector<StereoFrame> offline_render(const SampleBuffer& deck_a, const SampleBuffer& deck_b,
                                        const ParamFrame& params, std::size_t frames) {
  auto [command_tx, command_rx] = make_channel<RenderCommand>(8);
  auto [release_tx, release_rx] = make_channel<DeckAudio>(8);
  auto log = std::make_shared<RenderLog>();

  // Releases replaced buffers (and writes the core's log lines) off the
  // render thread until the core and its sender are gone.
  std::thread release = foundation::start_thread("torvex-offline-release", [rx = std::move(release_rx), log]() mutable {
    for (;;) {
      auto audio = rx.receive_for(std::chrono::milliseconds(50));
      log->drain_to_log();
      // An empty receive may be only the 50 ms timeout, so the loop ends only once the senders are
      // gone too.
      if (!audio && rx.senders_gone()) break;
    }
    log->drain_to_log();
  });

  AtomicParams atomic_params;
  AtomicEffectsParams atomic_effects;
  atomic_params.set_crossfader_position(params.crossfader_position);
  atomic_params.set_crossfader_curve(params.crossfader_curve);
  atomic_params.set_master_volume(params.master_volume);
  atomic_params.set_master_cue_mix(params.master_cue_mix);
  for (EngineDeck deck : {EngineDeck::A, EngineDeck::B}) {
    const DeckParamFrame& dp = params.decks[deck.index()];
    atomic_params.set_deck_volume(deck, dp.volume);
    atomic_params.set_deck_gain(deck, dp.gain_db);
    atomic_params.set_deck_trim(deck, dp.trim_db);
  }

  // The channel has room for both.
  command_tx.try_send(RenderCommand{LoadDeck{EngineDeck::A, true, offline_audio(deck_a, "offline-a")}});
  command_tx.try_send(RenderCommand{LoadDeck{EngineDeck::B, true, offline_audio(deck_b, "offline-b")}});

  std::vector<float> interleaved(2 * frames, 0.0f);
  {
    // The core takes the only release sender, so this scope must close before the join below, or
    // the helper thread would never finish.
    RenderCore core(atomic_params, atomic_effects, std::move(command_rx), std::move(release_tx), RenderCells::fresh(),
                    log);
    core.render_interleaved_f32(interleaved, 2, false);
  }
  command_tx = Sender<RenderCommand>();
  release.join();

  std::vector<StereoFrame> out(frames);
  // Frame 3, for example, takes samples 6 and 7.
  for (std::size_t i = 0; i < frames; ++i) out[i] = {interleaved[2 * i], interleaved[2 * i + 1]};
  return out;
}

}  // namespace torvex::audio_engine

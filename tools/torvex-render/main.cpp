// torvex-render: mixes one or two WAV files through the engine's offline
// render (decks A and B, crossfader, channel levels, master volume and the
// master limiter) into a WAV file, so a render can be listened to and
// measured with outside tools.
//
// Inputs must be 48000 Hz mono or stereo; mono is played on both channels.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "audio_engine/audio_engine.h"
#include "foundation/numbers.h"
#include "wav_io/wav_io.h"

namespace {

using torvex::audio_engine::SampleBuffer;
using torvex::audio_engine::StereoFrame;

// The frame count is kept beside the buffer because main needs it to choose the default render
// length. A deck without a file keeps the default buffer and 0 frames, so it cannot lengthen the
// render.
struct Input {
  SampleBuffer buffer;
  std::size_t frames = 0;
};

// Failures are returned, not printed; main puts the program name before the text and exits with 1.
// Rate and channel count are both checked before a sample is touched.
torvex::foundation::Result<Input> load_input(const std::string& path) {
  auto wav = torvex::wav_io::read_wav(path);
  if (!wav) return wav.error();
  if (wav->sample_rate != 48000) {
    return torvex::foundation::Error(
        fmt::format("{}: the sample rate is {} Hz; only 48000 Hz input is supported for now "
                    "(resample it first, for example: sox in.wav -r 48000 out.wav)",
                    path, wav->sample_rate));
  }
  // The loop below relies on this check: it treats whatever is not mono as interleaved pairs, so
  // another channel count would be read with the wrong stride.
  if (wav->channels != 1 && wav->channels != 2) {
    return torvex::foundation::Error(
        fmt::format("{}: {} channels; only mono or stereo input is supported", path, wav->channels));
  }
  std::vector<StereoFrame> frames(wav->frames());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (wav->channels == 1) {
      frames[i] = {wav->samples[i], wav->samples[i]};
    } else {
      // Left and right alternate in the file's samples: frame 3 comes from samples 6 and 7.
      frames[i] = {wav->samples[2 * i], wav->samples[2 * i + 1]};
    }
  }
  Input input;
  // The count has to be taken before the next line moves the vector away.
  input.frames = frames.size();
  input.buffer = torvex::audio_engine::make_sample_buffer(std::move(frames));
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders one or two 48 kHz WAV files through the engine's two-deck mix into a WAV file."};
  std::vector<std::string> inputs;
  std::string output;
  std::string curve = "smooth";
  std::string format = "float";
  float crossfader = 0.0f;
  float master_volume = 0.85f;
  float volume_a = 0.75f, volume_b = 0.75f;
  float gain_a = 0.0f, gain_b = 0.0f;
  float trim_a = 0.0f, trim_b = 0.0f;
  // A negative length stands for "not given", which leaves 0 free as a real request for an empty
  // render.
  double seconds = -1.0;

  // One or two names are accepted, so the loading loop meets only index 0 (deck A) and index 1
  // (deck B).
  app.add_option("inputs", inputs, "Deck A's WAV file, then optionally deck B's")->required()->expected(1, 2);
  app.add_option("-o,--output", output, "WAV file to write")->required();
  app.add_option("--crossfader", crossfader, "Crossfader position, -1 (deck A) to 1 (deck B)")->capture_default_str();
  app.add_option("--curve", curve, "Crossfader curve")
      ->check(CLI::IsMember({"linear", "smooth", "sharp"}))
      ->capture_default_str();
  app.add_option("--master-volume", master_volume, "Master volume, 0 to 1")->capture_default_str();
  app.add_option("--volume-a", volume_a, "Deck A channel fader, 0 to 1")->capture_default_str();
  app.add_option("--volume-b", volume_b, "Deck B channel fader, 0 to 1")->capture_default_str();
  app.add_option("--gain-a", gain_a, "Deck A gain in dB (-96 to 12)")->capture_default_str();
  app.add_option("--gain-b", gain_b, "Deck B gain in dB (-96 to 12)")->capture_default_str();
  app.add_option("--trim-a", trim_a, "Deck A trim in dB (-12 to 12)")->capture_default_str();
  app.add_option("--trim-b", trim_b, "Deck B trim in dB (-12 to 12)")->capture_default_str();
  app.add_option("--seconds", seconds, "Length to render (default: the longer input)");
  app.add_option("--format", format, "Output samples: 16, 24, 32 (integer) or float")
      ->check(CLI::IsMember({"16", "24", "32", "float"}))
      ->capture_default_str();
  // On a parse error or --help this macro returns from main with CLI11's exit code, so nothing
  // below runs.
  CLI11_PARSE(app, argc, argv);

  Input deck_a;
  Input deck_b;
  // The first file that fails to load ends the program before any output is written.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto loaded = load_input(inputs[i]);
    if (!loaded) {
      std::fprintf(stderr, "torvex-render: %s\n", loaded.error().to_string().c_str());
      return 1;
    }
    (i == 0 ? deck_a : deck_b) = std::move(*loaded);
  }

  torvex::audio_engine::ParamFrame params;
  params.crossfader_position = crossfader;
  // The option check admits three names, so the last branch is reached only by "smooth". A curve
  // added to that list needs its own case here, or it would silently render as smooth.
  params.crossfader_curve = curve == "linear"  ? torvex::audio_engine::kCurveLinear
                            : curve == "sharp" ? torvex::audio_engine::kCurveSharp
                                               : torvex::audio_engine::kCurveSmooth;
  params.master_volume = master_volume;
  params.decks[0].volume = volume_a;
  params.decks[1].volume = volume_b;
  params.decks[0].gain_db = gain_a;
  params.decks[1].gain_db = gain_b;
  params.decks[0].trim_db = trim_a;
  params.decks[1].trim_db = trim_b;

  // By default the longer deck decides: inputs of 480000 and 96000 frames give 480000. With
  // --seconds, the input lengths play no part.
  const std::size_t frames =
      seconds >= 0.0 ? torvex::foundation::seconds_to_frames(seconds) : std::max(deck_a.frames, deck_b.frames);
  const auto mixed = torvex::audio_engine::offline_render(deck_a.buffer, deck_b.buffer, params, frames);

  torvex::wav_io::WavData wav;
  wav.sample_rate = 48000;
  wav.channels = 2;
  // Dereferenced without a test, so this relies on the --format check: each name admitted there
  // must be one that sample_format_from_text knows.
  wav.format = *torvex::wav_io::sample_format_from_text(format);
  // Two floats per frame, left then right, the same interleaving that load_input reads.
  wav.samples.reserve(2 * mixed.size());
  for (const StereoFrame& f : mixed) {
    wav.samples.push_back(f.left);
    wav.samples.push_back(f.right);
  }
  auto written = torvex::wav_io::write_wav(output, wav);
  if (!written) {
    std::fprintf(stderr, "torvex-render: %s\n", written.error().to_string().c_str());
    return 1;
  }
  return 0;
}

/*
 * Turns an audio file into a 48 kHz stereo buffer for a deck. Blocks arrive from the decoder as
 * interleaved samples and are folded into stereo frames at once; resampling runs once over the
 * complete track, so no seams arise between blocks. Failing to open the file is the only error
 * returned.
 */
#include "decode/decode.h"

#include <cmath>

#include "audio_decoder/audio_decoder.h"
#include "foundation/numbers.h"

namespace torvex::audio_engine {

using foundation::Error;

namespace detail {

std::vector<StereoFrame> resample_linear_to_48k(std::vector<StereoFrame> frames, std::uint32_t source_rate) {
  if (source_rate == 0 || source_rate == foundation::kSampleRate || frames.empty()) return frames;
  const std::size_t n = frames.size();
  const double r = static_cast<double>(source_rate);
  // One second at 44100 Hz gives 48000 frames. The step is then 0.91875 source frames, so output 2
  // sits at 1.8375 and blends frames 1 and 2 with t = 0.8375.
  const auto out_len = foundation::saturating_round<std::size_t>(static_cast<double>(n) * 48000.0 / r);
  const double step = r / 48000.0;
  std::vector<StereoFrame> out(out_len);
  const std::size_t last = n - 1;
  for (std::size_t i = 0; i < out_len; ++i) {
    const double p = step * static_cast<double>(i);
    const std::size_t i0 = std::min(foundation::saturating_cast<std::size_t>(std::floor(p)), last);
    // At the last source frame both neighbours are the same one, so the tail holds its value
    // instead of reading past the end.
    const std::size_t i1 = std::min(i0 + 1, last);
    const float t = static_cast<float>(p - static_cast<double>(i0));
    const StereoFrame a = frames[i0];
    const StereoFrame b = frames[i1];
    out[i] = StereoFrame{a.left + (b.left - a.left) * t, a.right + (b.right - a.right) * t};
  }
  return out;
}

}  // namespace detail

foundation::Result<DeckAudio> decode_to_stereo_48k(const std::filesystem::path& path) {
  auto file = audio_decoder::AudioFile::open(path);
  if (!file) {
    const audio_decoder::OpenFailure& failure = file.error();
    if (failure.step == audio_decoder::OpenStep::Open) {
      return Error("open " + path.string(), failure.error);
    }
    return failure.error;
  }

  std::vector<StereoFrame> frames;
  // The declared count only sizes the reservation: the frames pushed decide the length, and a
  // count of 2^32 or more is ignored.
  if (const auto declared = file->track().frame_count; declared && *declared < (std::uint64_t{1} << 32)) {
    frames.reserve(static_cast<std::size_t>(*declared) + 4096);
  }
  std::optional<std::uint32_t> first_rate;
  auto on_block = [&](const audio_decoder::Block& block) {
    if (!first_rate) first_rate = block.sample_rate;
    const std::size_t c = static_cast<std::size_t>(std::max(1, block.channels));
    const float* s = block.samples;
    const std::size_t total = block.frames * c;
    for (std::size_t i = 0; i < total; i += c) {
      const float left = s[i];
      // Mono goes to both sides; beyond two channels only the first two are kept.
      const float right = (total - i >= 2 && c >= 2) ? s[i + 1] : left;
      frames.push_back(StereoFrame{left, right});
    }
  };
  // A packet that fails to decode is skipped, whatever the error.
  auto on_error = [](const Error&) {};
  while (file->decode_next(on_block, on_error)) {
  }

  std::uint32_t rate = foundation::kSampleRate;
  // The rate seen while decoding wins over the declared one, which matters only if no block
  // arrived.
  if (first_rate) {
    rate = *first_rate;
  } else if (file->track().sample_rate) {
    rate = *file->track().sample_rate;
  }

  DeckAudio audio;
  audio.path = path;
  audio.samples = make_sample_buffer(detail::resample_linear_to_48k(std::move(frames), rate));
  audio.sample_rate = foundation::kSampleRate;
  audio.stretch_ratio = 1.0f;
  return audio;
}

}  // namespace torvex::audio_engine

/*
 * Feeds decoded audio to a libebur128 meter and turns its readings into one integrated loudness
 * and one true peak. A private meter wrapper owns the library state and reports library codes as
 * errors; measure_samples hands it a whole buffer, while measure_file hands it each decoded block
 * in turn. Both follow the same order: check the spec, create the meter, feed it, then read the
 * figures once. The state lives inside a single call, so calls share nothing.
 */
#include "loudness/loudness.h"

#include <ebur128.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "audio_decoder/audio_decoder.h"
#include "bpm_detection/bpm_detection.h"

namespace torvex::loudness {

using foundation::Error;
using foundation::Result;

namespace {

const char* meter_error_text(int code) {
  switch (code) {
    case EBUR128_ERROR_NOMEM:
      return "out of memory";
    case EBUR128_ERROR_INVALID_MODE:
      return "invalid mode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
      return "invalid channel index";
    case EBUR128_ERROR_NO_CHANGE:
      return "no change";
    default:
      return "unknown error";
  }
}

Error meter_error(const char* step, int code) {
  return Error(fmt::format("loudness meter {} failed: {}", step, meter_error_text(code)));
}

// Returns an error when either figure is zero, otherwise nothing. Meter::feed divides by the
// channel count, so a zero has to be refused before a meter exists.
std::optional<Error> spec_error(std::uint32_t sample_rate, std::uint32_t channels) {
  if (sample_rate != 0 && channels != 0) return std::nullopt;
  return Error(fmt::format("invalid audio spec: {} channels @ {} Hz", channels, sample_rate));
}

// ebur128_destroy takes the address of the pointer and nulls it; here that is the by-value
// parameter, and the unique_ptr drops its own copy itself.
struct StateFree {
  void operator()(ebur128_state* st) const noexcept { ebur128_destroy(&st); }
};

// One EBU R128 meter with integrated loudness and true peak switched on.
class Meter {
 public:
  static Result<Meter> create(std::uint32_t sample_rate, std::uint32_t channels) {
    if (auto invalid = spec_error(sample_rate, channels)) return *invalid;
    ebur128_state* st = ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (st == nullptr) return meter_error("set-up", EBUR128_ERROR_NOMEM);
    return Meter(st, channels);
  }

  // Whole frames only; a trailing partial frame is dropped.
  Result<void> feed(std::span<const float> interleaved) {
    // The library counts frames, not floats: 9 stereo floats give 4 frames, and the ninth float is
    // left out.
    const std::size_t frames = interleaved.size() / channels_;
    // Less than one frame is no error, but it leaves fed_ false, which measure_file later reports
    // as no audio.
    if (frames == 0) return {};
    const int rc = ebur128_add_frames_float(state_.get(), interleaved.data(), frames);
    if (rc != EBUR128_SUCCESS) return meter_error("feeding", rc);
    fed_ = true;
    return {};
  }

  bool fed() const { return fed_; }

  Result<LoudnessResult> finish() {
    double integrated = 0.0;
    int rc = ebur128_loudness_global(state_.get(), &integrated);
    if (rc != EBUR128_SUCCESS) return meter_error("integrated loudness", rc);
    // With no block past the gate the library succeeds and yields negative infinity, so the return
    // code alone does not reveal silence.
    if (!std::isfinite(integrated)) return Error("programme is silent; integrated loudness undefined");
    double largest = 0.0;
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
      double peak = 0.0;
      rc = ebur128_true_peak(state_.get(), ch, &peak);
      if (rc != EBUR128_SUCCESS) return meter_error("true peak", rc);
      largest = std::max(largest, peak);
    }
    LoudnessResult r;
    r.loudness_lufs = integrated;
    // The peak is a linear amplitude: 1.0 gives 0 dBTP and 0.5 gives about -6.02. Zero has no
    // logarithm, so it is mapped to negative infinity explicitly.
    r.loudness_peak_dbtp = largest > 0.0 ? 20.0 * std::log10(largest) : -std::numeric_limits<double>::infinity();
    return r;
  }

 private:
  Meter(ebur128_state* st, std::uint32_t channels) : state_(st), channels_(channels) {}

  std::unique_ptr<ebur128_state, StateFree> state_;
  std::uint32_t channels_;
  bool fed_ = false;
};

}  // namespace

Result<LoudnessResult> measure_samples(std::span<const float> interleaved, std::uint32_t sample_rate,
                                       std::uint32_t channels) {
  if (auto invalid = spec_error(sample_rate, channels)) return *invalid;
  if (interleaved.empty()) return Error("no samples to measure");
  auto meter = Meter::create(sample_rate, channels);
  if (!meter) return meter.error();
  if (auto fed = meter->feed(interleaved); !fed) return fed.error();
  return meter->finish();
}

Result<LoudnessResult> measure_file(const std::filesystem::path& path) {
  auto file = bpm_detection::open_audio_file(path);
  if (!file) return file.error();
  if (!file->track().sample_rate) return Error("No sample rate");
  const std::uint32_t rate = *file->track().sample_rate;

  // The channel count of the first block that decodes holds for the file.
  std::optional<Meter> meter;
  // The block callback returns nothing, so it leaves its error here. Later blocks are then
  // ignored, and the loop tests this before decoding further.
  std::optional<Error> failure;
  auto on_block = [&](const audio_decoder::Block& block) {
    if (failure || block.frames == 0) return;
    // The meter is made late because the channel count comes from a decoded block, whereas the
    // rate comes from the track.
    if (!meter) {
      auto created = Meter::create(rate, static_cast<std::uint32_t>(block.channels));
      if (!created) {
        failure = created.error();
        return;
      }
      meter.emplace(std::move(*created));
    }
    const std::size_t count = block.frames * static_cast<std::size_t>(block.channels);
    if (auto fed = meter->feed(std::span<const float>(block.samples, count)); !fed) failure = fed.error();
  };
  auto skip = [](const Error&) {};
  while (!failure && file->decode_next(on_block, skip)) {}
  if (failure) return *failure;
  // Covers both a file without a usable block and blocks that never filled a whole frame.
  if (!meter || !meter->fed()) return Error("No audio samples extracted");
  return meter->finish();
}

}  // namespace torvex::loudness

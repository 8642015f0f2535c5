/*
 * Turns captured float audio into text with PocketSphinx. Recognition measures each buffer's
 * loudness, resamples it to the decoder's rate with soxr, converts it to 16-bit samples, hands
 * those to the Decoder and reports the text when it has changed. It only borrows the Decoder,
 * which must outlive it, and neither starts nor finishes an utterance: Decoder::start must have
 * succeeded before feed, or the samples are dropped and the text stays empty.
 */
#include <pocketsphinx.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dictation/dictation.h"

namespace torvex::dictation {

namespace fs = std::filesystem;

std::filesystem::path model_folder() {
#if TORVEX_DICTATION_MODEL_FROM_ENVIRONMENT
  if (const char* folder = std::getenv("TORVEX_DJ_DICTATION_MODEL"); folder != nullptr && *folder != '\0') {
    return folder;
  }
#endif
  return TORVEX_DICTATION_MODEL_FOLDER;
}

// Squares are summed in double to keep precision over long buffers: 0.6 and -0.8 sum to 1.0, a
// mean of 0.5, and give about 0.707.
double rms(std::span<const float> samples) noexcept {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// ---- the decoder --------------------------------------------------------------

struct Decoder::Handle {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  bool in_utterance = false;
  // load may give up while either pointer is still null; this frees what exists, the decoder
  // before the config it was built from.
  ~Handle() {
    if (decoder != nullptr) ps_free(decoder);
    if (config != nullptr) cmd_ln_free_r(config);
  }
};

Decoder::Decoder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defined here because unique_ptr can delete a Handle only where its type is complete.
Decoder::~Decoder() = default;

foundation::Result<std::unique_ptr<Decoder>> Decoder::load(const fs::path& folder) {
  const foundation::Error unavailable{std::string(kNoRecognizer)};
  const fs::path acoustic = folder / "en-us";
  const fs::path language = folder / "en-us.lm.bin";
  const fs::path dictionary = folder / "cmudict-en-us.dict";
  std::error_code ec;
  // With an error_code these checks answer false on a file system error instead of throwing.
  if (!fs::is_directory(acoustic, ec) || !fs::is_regular_file(language, ec) || !fs::is_regular_file(dictionary, ec)) {
    return unavailable;
  }
  auto handle = std::make_unique<Handle>();
  handle->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                               dictionary.c_str(), "-logfn", "/dev/null", nullptr);
  if (handle->config == nullptr) return unavailable;
  handle->decoder = ps_init(handle->config);
  if (handle->decoder == nullptr) return unavailable;
  return std::unique_ptr<Decoder>(new Decoder(std::move(handle)));
}

void Decoder::start() {
  // PocketSphinx refuses to start an utterance while another is open.
  if (handle_->in_utterance) finish();
  handle_->in_utterance = ps_start_utt(handle_->decoder) >= 0;
}

void Decoder::process(std::span<const std::int16_t> samples) {
  if (!handle_->in_utterance || samples.empty()) return;
  // The two FALSE flags mean: search now, and more audio of this utterance may follow.
  ps_process_raw(handle_->decoder, samples.data(), samples.size(), FALSE, FALSE);
}

std::string Decoder::hypothesis() {
  // After finish no text is answered, so the last hypothesis must be read before it.
  if (!handle_->in_utterance) return {};
  int32 score = 0;
  const char* text = ps_get_hyp(handle_->decoder, &score);
  return text != nullptr ? std::string(text) : std::string();
}

void Decoder::finish() {
  if (!handle_->in_utterance) return;
  ps_end_utt(handle_->decoder);
  handle_->in_utterance = false;
}

// ---- one capture's recognition ------------------------------------------------------

struct Recognition::Resampler {
  soxr_t soxr = nullptr;
  ~Resampler() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

Recognition::Recognition(Decoder& decoder, double input_rate)
    : decoder_(decoder), resampler_(std::make_unique<Resampler>()) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  resampler_->soxr = soxr_create(input_rate, kDecoderRate, 1, &error, &io, &quality, nullptr);
  // Without a resampler, feed still reports loudness but decodes nothing.
  if (error != nullptr) resampler_->soxr = nullptr;
  // A buffer's worth at the decoder's rate, with room for what the
  // resampler held back from earlier ones.
  const auto most = static_cast<std::size_t>(
      std::ceil(static_cast<double>(kBufferFrames) * kDecoderRate / std::max(input_rate, 1.0))) + 64;
  resampled_.resize(most);
  pcm_.resize(most);
}

Recognition::~Recognition() = default;

Recognition::Step Recognition::feed(std::span<const float> buffer) {
  Step step;
  step.rms = rms(buffer);
  if (resampler_->soxr == nullptr) return step;
  std::size_t done = 0;
  std::size_t made = 0;
  soxr_process(resampler_->soxr, buffer.data(), buffer.size(), &done, resampled_.data(), resampled_.size(), &made);
  for (std::size_t i = 0; i < made; ++i) {
    // Full scale is 32768: 0.5 becomes 16384, and 1.0 is clamped from 32768 to 32767, the largest
    // 16-bit value.
    const float scaled = std::round(resampled_[i] * 32768.0f);
    pcm_[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  decoder_.process(std::span<const std::int16_t>(pcm_.data(), made));
  std::string now = decoder_.hypothesis();
  if (now != transcript_) {
    transcript_ = now;
    step.transcript = std::move(now);
  }
  return step;
}

}  // namespace torvex::dictation

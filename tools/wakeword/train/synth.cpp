/*
 * Makes training audio by running espeak-ng and sox for speech, generating backgrounds in code,
 * and mixing the two at random levels. speak gives a line's samples, which callers pass to mix;
 * mix calls background for the noise and uses rms to set its level against the speech. The random
 * choices come from the caller's generator, so the same seed and inputs repeat a clip, and adding
 * or reordering a draw changes the clips that follow from it.
 */
#include "synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "process_runner/process_runner.h"
#include "wav_io/wav_io.h"

namespace torvex::wake_train {

namespace fs = std::filesystem;

// One spoken line at 16000 Hz in 16-bit scale, or empty.
std::vector<float> speak(const std::filesystem::path& work, const std::string& text, const std::string& voice, int rate, int pitch) {
  // Shared by all threads, so that parallel calls with one work folder get file names of their
  // own.
  static std::atomic<int> counter{0};
  const int id = counter++;
  const fs::path raw = work / fmt::format("say-{}.wav", id);
  const fs::path resampled = work / fmt::format("say-{}-16k.wav", id);
  process_runner::Command say;
  say.program = "/usr/bin/espeak-ng";
  say.arguments = {"-v", voice, "-s", std::to_string(rate), "-p", std::to_string(pitch), "-w", raw.string(), text};
  auto ran = process_runner::run(say);
  if (!ran || !ran->success()) return {};
  process_runner::Command sox;
  sox.program = "/usr/bin/sox";
  sox.arguments = {raw.string(), "-r", "16000", "-c", "1", "-b", "16", resampled.string()};
  ran = process_runner::run(sox);
  std::vector<float> out;
  if (ran && ran->success()) {
    if (auto wav = wav_io::read_wav(resampled)) {
      out = std::move(wav->samples);
      // Scales samples from the range -1 to 1 up to 16-bit values: 0.5 becomes 16383.5.
      for (float& x : out) x *= 32767.0f;
    }
  }
  std::error_code ec;
  fs::remove(raw, ec);
  fs::remove(resampled, ec);
  return out;
}

// Generated backgrounds: noise (white, or low-passed "pink-ish"), or music
// (a chord of three sawtooth-ish voices, a kick every beat, hats between).
std::vector<float> background(std::mt19937_64& rng, std::size_t samples) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 2);
  std::vector<float> out(samples, 0.0f);
  const int k = kind(rng);
  if (k == 0) {
    for (float& x : out) x = unit(rng);
  } else if (k == 1) {
    float state = 0.0f;
    for (float& x : out) {
      // A one-pole low-pass filter: each sample keeps 0.97 of the last state. This shrinks the
      // noise to roughly an eighth, which the factor 8 below makes up for.
      state = 0.97f * state + 0.03f * unit(rng);
      x = state * 8.0f;
    }
  } else {
    std::uniform_real_distribution<double> root(110.0, 220.0);
    std::uniform_real_distribution<double> tempo(110.0, 135.0);
    const double base = root(rng);
    const double ratios[] = {1.0, 1.25, 1.5};
    // Samples per beat: at 120 beats a minute, 60 / 120 * 16000 = 8000.
    const double beat = 60.0 / tempo(rng) * 16000.0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      double v = 0.0;
      for (double r : ratios) {
        const double phase = std::fmod(t * base * r, 1.0);
        v += 0.3 * (2.0 * phase - 1.0);
      }
      const double in_beat = std::fmod(static_cast<double>(i), beat);
      // The kick is a 55 Hz sine that starts afresh on each beat and falls to 1/e in 1200 samples,
      // or 75 ms.
      v += 0.9 * std::exp(-in_beat / 1200.0) * std::sin(2.0 * std::numbers::pi * 55.0 * in_beat / 16000.0);
      // Shifted by half a beat, so `half` is 0 midway between kicks: with a beat of 8000, at
      // sample 4000. The hat is then a noise burst of 600 samples.
      const double half = std::fmod(static_cast<double>(i) + beat / 2.0, beat);
      if (half < 600.0) v += 0.2 * static_cast<double>(unit(rng)) * std::exp(-half / 150.0);
      out[i] = static_cast<float>(v);
    }
  }
  return out;
}

double rms(const std::vector<float>& x) {
  double s = 0.0;
  for (float v : x) s += static_cast<double>(v) * static_cast<double>(v);
  return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

// A clip: speech (if any) ending `tail` samples before the end, at a peak
// level drawn at random, over a background at 5-20 dB below the speech.
std::vector<float> mix(std::mt19937_64& rng, const std::vector<float>& speech, bool with_background, std::size_t samples,
                       std::size_t* speech_start) {
  const std::size_t kClipSamples = samples;
  std::vector<float> clip(kClipSamples, 0.0f);
  std::uniform_real_distribution<double> level(2000.0, 16000.0);
  std::uniform_real_distribution<double> snr(5.0, 20.0);
  std::uniform_int_distribution<std::size_t> tail(800, 4800);
  double speech_rms = 0.0;
  if (!speech.empty()) {
    // Starting at 1 keeps the division below from hitting zero when the speech is all silence.
    float peak = 1.0f;
    for (float v : speech) peak = std::max(peak, std::fabs(v));
    const auto gain = static_cast<float>(level(rng) / static_cast<double>(peak));
    // Leaving out the largest tail keeps `start` from going below zero; `samples` must be at least
    // 4800. A clip of 33280 holds up to 28480 samples of speech.
    const std::size_t length = std::min(speech.size(), kClipSamples - 4800);
    const std::size_t end = kClipSamples - tail(rng);
    const std::size_t start = end - length;
    if (speech_start != nullptr) *speech_start = start;
    // Speech that is too long loses its beginning, so the end of the phrase stays in the clip.
    for (std::size_t i = 0; i < length; ++i) clip[start + i] = speech[speech.size() - length + i] * gain;
    speech_rms = rms(speech) * static_cast<double>(gain);
  }
  if (with_background) {
    auto noise = background(rng, kClipSamples);
    // Decibels of amplitude: at 20 dB a speech level of 2000 gives noise at 200. Without audible
    // speech the noise gets a random level of 200 to 1600.
    const double target = speech_rms > 0.0 ? speech_rms / std::pow(10.0, snr(rng) / 20.0) : level(rng) / 10.0;
    const auto gain = static_cast<float>(target / std::max(rms(noise), 1e-9));
    for (std::size_t i = 0; i < kClipSamples; ++i) clip[i] += noise[i] * gain;
  }
  // Speech and noise together can pass the 16-bit range.
  for (float& v : clip) v = std::clamp(v, -32768.0f, 32767.0f);
  return clip;
}

}  // namespace torvex::wake_train

/*
 * Does the arithmetic of a two-channel mixer: setters store values on the deck named by a text,
 * and mix_samples combines them with the crossfader and master volume into one output sample.
 * Setters, meter and const getter find their channel through the same lookup, whose null answer
 * they handle or pass on. Metering changes only the vu fields and the hold count, which mixing
 * does not read.
 */
#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace torvex::mixer {
namespace {

float clamp(float v, float lo, float hi) noexcept { return std::clamp(v, lo, hi); }

// Decibels as a linear factor; -96 dB and below is silence.
float linear(float db) noexcept { return db > -96.0f ? std::pow(10.0f, db / 20.0f) : 0.0f; }

// The letter must be given in lower case; the arithmetic derives its capital, so 'b' also matches
// 'B'.
bool is_letter(std::string_view deck, char letter) noexcept {
  return deck.size() == 1 && (deck[0] == letter || deck[0] == letter - 'a' + 'A');
}

}  // namespace

std::string_view to_string(CrossfaderCurve curve) noexcept {
  switch (curve) {
    case CrossfaderCurve::Linear:
      return "Linear";
    case CrossfaderCurve::Smooth:
      return "Smooth";
    case CrossfaderCurve::Sharp:
      return "Sharp";
  }
  return "Smooth";
}

CrossfaderGains crossfader_gains(float position, CrossfaderCurve curve) noexcept {
  // A NaN position counts as the centre.
  const float c = std::isnan(position) ? 0.0f : clamp(position, -1.0f, 1.0f);
  const float x = (c + 1.0f) / 2.0f;
  switch (curve) {
    case CrossfaderCurve::Linear:
      // The gains add up to 0.5 everywhere: 0.25 each at the centre, and 0.5 for one deck at its
      // own end.
      return {(1.0f - x) * 0.5f, x * 0.5f};
    case CrossfaderCurve::Smooth:
      // The squares of the gains add up to 1, which keeps the combined power level: both are about
      // 0.707 at the centre.
      return {std::sqrt(1.0f - x), std::sqrt(x)};
    case CrossfaderCurve::Sharp:
      if (c < -0.1f) return {1.0f, 0.0f};
      if (c > 0.1f) return {0.0f, 1.0f};
      {
        // Inside the narrow middle band the fade is linear: c = 0.05 gives b = 0.75 and a = 0.25.
        const float b = (c + 0.1f) / 0.2f;
        return {1.0f - b, b};
      }
  }
  // Reached only by a value outside the enum, which is treated as Smooth.
  return {std::sqrt(1.0f - x), std::sqrt(x)};
}

DeckState* Mixer::get_deck_state_mut(std::string_view deck) noexcept {
  if (is_letter(deck, 'a')) return &deck_a;
  if (is_letter(deck, 'b')) return &deck_b;
  return nullptr;
}

const DeckState* Mixer::get_deck_state(std::string_view deck) const noexcept {
  // The cast lets the const getter reuse the lookup, which itself writes nothing.
  return const_cast<Mixer*>(this)->get_deck_state_mut(deck);
}

void Mixer::set_deck_volume(std::string_view deck, float volume) noexcept {
  if (auto* d = get_deck_state_mut(deck)) d->volume = clamp(volume, 0.0f, 1.0f);
}

void Mixer::set_deck_gain(std::string_view deck, float gain_db) noexcept {
  if (auto* d = get_deck_state_mut(deck)) d->gain_db = clamp(gain_db, -96.0f, 12.0f);
}

void Mixer::set_deck_trim(std::string_view deck, float trim_db) noexcept {
  if (auto* d = get_deck_state_mut(deck)) d->trim_db = clamp(trim_db, -12.0f, 12.0f);
}

void Mixer::set_deck_cue(std::string_view deck, bool on) noexcept {
  if (auto* d = get_deck_state_mut(deck)) d->cue_enabled = on;
}

float Mixer::update_vu_level(std::string_view deck, float sample) noexcept {
  DeckState* d = get_deck_state_mut(deck);
  if (d == nullptr) return 0.0f;
  const float s = std::fabs(sample);
  // A sample equal to the peak does not restart the hold. After a peak of 1.0, sixty lower samples
  // use up the count and the next one drops the peak to 0.98.
  if (s > d->vu_peak) {
    d->vu_peak = s;
    d->peak_hold_time = kPeakHoldUpdates;
  } else if (d->peak_hold_time > 0) {
    --d->peak_hold_time;
  } else {
    d->vu_peak *= kPeakFall;
  }
  // From 0, a steady sample of 1 gives 0.05, then 0.0975, and so on towards 1.
  d->vu_level = 0.05f * s + 0.95f * d->vu_level;
  d->vu_level = clamp(d->vu_level, 0.0f, 1.0f);
  d->vu_peak = clamp(d->vu_peak, 0.0f, 1.0f);
  return d->vu_level;
}

float Mixer::mix_samples(float a, float b) const noexcept {
  const CrossfaderGains g = crossfader_gains(crossfader, crossfader_curve);
  // With default settings and deck B silent, a sample of 1.0 on deck A gives 0.85 x 0.707 x 0.75,
  // about 0.45. A gain at its lower limit of -96 dB mutes the deck entirely.
  const float out = master_volume * (g.a * a * linear(deck_a.trim_db) * linear(deck_a.gain_db) * deck_a.volume +
                                     g.b * b * linear(deck_b.trim_db) * linear(deck_b.gain_db) * deck_b.volume);
  return clamp(out, -1.0f, 1.0f);
}

}  // namespace torvex::mixer

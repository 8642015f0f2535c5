#pragma once

// The web-view shell's two-channel mixer model: decks A and B with fader,
// gain, trim, headphone cue and meter ballistics, the crossfader with its
// three curves, master volume and cue mix. One per shell, kept behind a
// lock (SharedMixer) that the shell's mixer commands take and the meter
// service only tries. No audio path feeds its meter fields; the engine's
// own mixer values are written beside it by the commands.
//
// Plain values and functions; any thread, under the owner's lock.

#include <cstdint>
#include <string_view>

#include "foundation/poison_mutex.h"

namespace torvex::mixer {

enum class CrossfaderCurve : std::uint8_t { Linear = 0, Smooth = 1, Sharp = 2 };

// "Linear", "Smooth" or "Sharp".
std::string_view to_string(CrossfaderCurve curve) noexcept;

// One channel. JSON keys in this order: "volume", "gain_db", "trim_db",
// "cue_enabled", "vu_level", "vu_peak", "peak_hold_time".
struct DeckState {
  float volume = 0.75f;             // fader 0..1
  float gain_db = 0.0f;             // -96..+12 dB
  float trim_db = 0.0f;             // -12..+12 dB
  bool cue_enabled = false;         // sent to the headphones
  float vu_level = 0.0f;            // smoothed level 0..1
  float vu_peak = 0.0f;             // held peak 0..1
  std::uint32_t peak_hold_time = 0;  // meter updates left before the peak falls

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("volume", s.volume);
    v("gain_db", s.gain_db);
    v("trim_db", s.trim_db);
    v("cue_enabled", s.cue_enabled);
    v("vu_level", s.vu_level);
    v("vu_peak", s.vu_peak);
    v("peak_hold_time", s.peak_hold_time);
  }
  bool operator==(const DeckState&) const = default;
};

// The gains of decks A and B for a crossfader position (clamped to -1..1).
struct CrossfaderGains {
  float a = 0.0f;
  float b = 0.0f;
};
CrossfaderGains crossfader_gains(float position, CrossfaderCurve curve) noexcept;

// Updates after which a new peak starts to fall, and its fall per update.
inline constexpr std::uint32_t kPeakHoldUpdates = 60;
inline constexpr float kPeakFall = 0.98f;

struct Mixer {
  float crossfader = 0.0f;      // -1 (deck A side) .. +1 (deck B side)
  float master_volume = 0.85f;  // linear gain on the mix
  float master_cue_mix = 1.0f;  // kept for the shell's snapshot; not used in mixing
  DeckState deck_a;
  DeckState deck_b;
  CrossfaderCurve crossfader_curve = CrossfaderCurve::Smooth;

  // The channel of a deck text, lower-cased: exactly "a" or "b"; null for
  // any other text.
  DeckState* get_deck_state_mut(std::string_view deck) noexcept;
  const DeckState* get_deck_state(std::string_view deck) const noexcept;

  // Clamped setters; a deck text that names no channel changes nothing.
  void set_deck_volume(std::string_view deck, float volume) noexcept;  // 0..1
  void set_deck_gain(std::string_view deck, float gain_db) noexcept;   // -96..+12
  void set_deck_trim(std::string_view deck, float trim_db) noexcept;   // -12..+12
  void set_deck_cue(std::string_view deck, bool on) noexcept;

  // Meter ballistics for one sample of the channel: a new peak is held for
  // kPeakHoldUpdates updates, then falls by kPeakFall per update; the
  // level follows 5 % of each sample. Answers the new level; 0 for a deck
  // text that names no channel.
  float update_vu_level(std::string_view deck, float sample) noexcept;

  // The master output of one sample per deck through faders, trims, gains,
  // crossfader and master volume, clamped to -1..1. Cue flags and the cue
  // mix play no part.
  float mix_samples(float a, float b) const noexcept;
};

// The shell's one mixer behind its lock.
struct SharedMixer {
  foundation::PoisonMutex mutex;
  Mixer mixer;
};

}  // namespace torvex::mixer

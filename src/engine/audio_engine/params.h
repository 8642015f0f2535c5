#pragma once

// The lock-free parameter blocks: continuous deck, mixer, pad and platter
// values (AtomicParams) and the one global effect rack (AtomicEffectsParams).
//
// Every value is its own atomic cell (a 32-bit float in a lock-free
// std::atomic<float>, a flag or a code in an atomic byte).
// Any thread may call any setter at any time: each is one relaxed store of a
// clamped value, and a non-finite value stores the value's default, so a NaN
// written by a caller can never reach the render. The render cores copy a
// whole block once per render call (load) into a plain frame and work only
// on that copy; nothing relies on two cells changing together.
//
// A block is a handle: copying it makes another handle on the same cells.
// Creating a block is its only allocation.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "clip_engine/clip_engine.h"
#include "effects/effects.h"
#include "engine_types/engine_types.h"
#include "scratch/scratch.h"

namespace torvex::audio_engine {

// One deck's values as the render sees them (the playing flag is not copied).
struct DeckParamFrame {
  std::array<float, kStemLanes> stem_gains{1.0f, 1.0f, 1.0f, 1.0f};  // vocals, drums, bass, other; 0..1
  float volume = 0.75f;                                              // channel fader, linear 0..1
  float gain_db = 0.0f;                                              // -96..+12 dB
  float trim_db = 0.0f;                                              // -12..+12 dB
  float eq_low = 0.5f;                                               // knob 0..1, 0.5 flat
  float eq_mid = 0.5f;
  float eq_high = 0.5f;
  float rate = 1.0f;           // speed factor, within 1 +- the tempo range
  float sync_rate = 1.0f;      // speed factor while sync is on, 0.01..4
  float stretch_ratio = 1.0f;  // ratio the keylock stretch was asked for, >= 0.01
  std::array<bool, kStemLanes> stem_kills{};
  bool cue_enabled = false;
  bool low_kill = false;
  bool mid_kill = false;
  bool high_kill = false;
  TempoRange tempo_range = TempoRange::Eight;
  bool keylock = false;
  bool sync_enabled = false;
  bool stems_enabled = true;

  bool operator==(const DeckParamFrame&) const = default;
};

inline constexpr std::uint8_t kCurveLinear = 0;
inline constexpr std::uint8_t kCurveSmooth = 1;
inline constexpr std::uint8_t kCurveSharp = 2;

// The plain copy of AtomicParams; its default is the blocks' default.
struct ParamFrame {
  std::array<DeckParamFrame, 4> decks{};
  clip_engine::ClipParamsFrame clips{};
  float crossfader_position = 0.0f;              // -1 (deck A side) .. +1 (deck B side)
  float master_volume = 0.85f;                   // 0..1
  float master_cue_mix = 1.0f;                   // 0..1, share of the master in the cue output
  std::uint8_t crossfader_curve = kCurveSmooth;  // 0 linear, 1 smooth, 2 sharp

  bool operator==(const ParamFrame&) const = default;
};

namespace detail {
struct ParamCells;
struct EffectsCells;
}  // namespace detail

class AtomicParams {
 public:
  // A fresh block with every default.
  AtomicParams();

  // Deck setters. Any thread.
  void set_deck_volume(EngineDeck deck, float volume) noexcept;  // 0..1
  void set_deck_gain(EngineDeck deck, float gain_db) noexcept;   // -96..+12
  void set_deck_trim(EngineDeck deck, float trim_db) noexcept;   // -12..+12
  // Clamped to 1 +- the deck's current tempo range.
  void set_deck_rate(EngineDeck deck, float rate) noexcept;
  void set_sync_rate(EngineDeck deck, float rate) noexcept;       // 0.01..4
  void set_stretch_ratio(EngineDeck deck, float ratio) noexcept;  // >= 0.01
  // Stores the range, then pulls the deck's rate into the new range.
  void set_tempo_range(EngineDeck deck, TempoRange range) noexcept;
  void set_keylock(EngineDeck deck, bool on) noexcept;
  void set_sync_enabled(EngineDeck deck, bool on) noexcept;
  void set_deck_cue(EngineDeck deck, bool on) noexcept;
  void set_deck_stems_enabled(EngineDeck deck, bool on) noexcept;
  void set_deck_stem_gain(EngineDeck deck, std::size_t lane, float gain) noexcept;  // lane > 3 ignored; 0..1
  void set_deck_stem_kill(EngineDeck deck, std::size_t lane, bool on) noexcept;     // lane > 3 ignored
  // Band "low", "mid" or "high" exactly; any other name does nothing. 0..1.
  void set_deck_eq_band(EngineDeck deck, std::string_view band, float value) noexcept;
  void set_deck_eq_kill(EngineDeck deck, std::string_view band, bool on) noexcept;
  void set_eq_band_all(std::string_view band, float value) noexcept;
  void set_eq_kill_all(std::string_view band, bool on) noexcept;

  // Mixer setters. Any thread.
  void set_crossfader_position(float position) noexcept;  // -1..1
  void set_crossfader_curve(std::uint8_t code) noexcept;  // stored unchecked; load reads unknown codes as smooth
  void set_master_volume(float volume) noexcept;          // 0..1
  void set_master_cue_mix(float mix) noexcept;            // 0..1

  // Sampler pad setters (forwarded to the pad block). Any thread.
  void set_clip_volume(std::size_t slot, float volume) noexcept;
  void set_clip_pitch(std::size_t slot, float semitones) noexcept;
  void set_clip_mode(std::size_t slot, clip_engine::ClipPlayMode mode) noexcept;
  void set_clip_bus_gain(float gain) noexcept;
  void set_clip_quantize(clip_engine::ClipQuantize quantize) noexcept;
  clip_engine::ClipPlayMode clip_mode(std::size_t slot) const noexcept;
  clip_engine::ClipQuantize clip_quantize() const noexcept;
  clip_engine::AtomicClipParams& clips() const noexcept;

  // The deck's platter cells; the render cores read them every frame.
  scratch::AtomicPlatterParams& platter(EngineDeck deck) const noexcept;

  // The playing flag the render cores keep. Any thread reads it.
  bool deck_playing(EngineDeck deck) const noexcept;
  // Render cores only.
  void set_deck_playing(EngineDeck deck, bool playing) noexcept;
  // One cell read, for the render core's volume raise on play.
  float deck_volume(EngineDeck deck) const noexcept;

  // Relaxed loads of every cell into a plain copy. Real-time safe.
  ParamFrame load() const noexcept;

 private:
  std::shared_ptr<detail::ParamCells> cells_;
};

// The plain copy of AtomicEffectsParams. Its default, the block's default, is
// made of the effects' own state records: every effect default is written in
// the effect's header (effects/*.h) and nowhere else.
struct EffectsFrame {
  effects::reverb::ReverbState reverb{};
  effects::delay::DelayState delay{};
  effects::flanger::FlangerState flanger{};
  effects::phaser::PhaserState phaser{};
  effects::roll::RollState roll{};
  effects::gater::GaterState gater{};
  effects::filter::FilterState filter{};
  effects::eq::EqState eq{};
  bool enabled = true;

  bool operator==(const EffectsFrame&) const = default;
};

class AtomicEffectsParams {
 public:
  // A fresh block: the global switch on, every effect off at its defaults.
  AtomicEffectsParams();

  // Each setter stores only the values given, each clamped; any thread.
  void set_enabled(bool on) noexcept;
  void set_eq_band(std::string_view band, float value) noexcept;  // "low" | "mid" | "high"; 0..1
  void set_eq_kill(std::string_view band, bool on) noexcept;
  void set_filter(std::optional<bool> enabled, std::optional<effects::filter::FilterType> filter_type,
                  std::optional<float> cutoff_hz, std::optional<float> resonance) noexcept;
  void set_delay(std::optional<bool> enabled, std::optional<float> time_ms, std::optional<float> feedback,
                 std::optional<float> mix) noexcept;
  void set_reverb(std::optional<bool> enabled, std::optional<float> mix, std::optional<float> room_size,
                  std::optional<float> damping) noexcept;
  void set_flanger(std::optional<bool> enabled, std::optional<float> rate_hz, std::optional<float> depth_ms,
                   std::optional<float> feedback, std::optional<float> mix) noexcept;
  void set_phaser(std::optional<bool> enabled, std::optional<float> rate_hz, std::optional<float> depth,
                  std::optional<float> feedback, std::optional<float> mix) noexcept;
  void set_roll(std::optional<bool> enabled, std::optional<float> period_ms, std::optional<float> mix) noexcept;
  void set_gater(std::optional<bool> enabled, std::optional<float> rate_hz, std::optional<float> depth,
                 std::optional<float> duty_cycle, std::optional<float> smoothness) noexcept;

  // Relaxed loads of every cell; a stored filter code other than 1 or 2 reads
  // as lowpass. Real-time safe.
  EffectsFrame load() const noexcept;

 private:
  std::shared_ptr<detail::EffectsCells> cells_;
};

}  // namespace torvex::audio_engine

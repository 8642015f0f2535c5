#include "ffi/session_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "effects/effects.h"
#include "engine_types/engine_types.h"
#include "ffi/clip_ops.h"
#include "ffi/engine_start.h"
#include "ffi/mixer_ops.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

constexpr std::uint32_t kMinBins = 16;
constexpr std::uint32_t kMaxBins = 20000;

std::string curve_name(std::uint8_t code) {
  switch (code) {
    case audio_engine::kCurveLinear:
      return "Linear";
    case audio_engine::kCurveSharp:
      return "Sharp";
    default:
      return "Smooth";
  }
}

// The snapshot's records, written as value trees like the engine's own
// records they hold: keys in byte order, 32-bit floats widened to double.

// One deck's copy of the parameter block: nineteen keys.
struct DeckParams {
  audio_engine::DeckParamFrame deck;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("cue_enabled", s.deck.cue_enabled);
    v("eq_high", s.deck.eq_high);
    v("eq_low", s.deck.eq_low);
    v("eq_mid", s.deck.eq_mid);
    v("gain_db", s.deck.gain_db);
    v("high_kill", s.deck.high_kill);
    v("keylock", s.deck.keylock);
    v("low_kill", s.deck.low_kill);
    v("mid_kill", s.deck.mid_kill);
    v("rate", s.deck.rate);
    v("stem_gains", s.deck.stem_gains);
    v("stem_kills", s.deck.stem_kills);
    v("stems_enabled", s.deck.stems_enabled);
    v("stretch_ratio", s.deck.stretch_ratio);
    v("sync_enabled", s.deck.sync_enabled);
    v("sync_rate", s.deck.sync_rate);
    v("tempo_range", s.deck.tempo_range);
    v("trim_db", s.deck.trim_db);
    v("volume", s.deck.volume);
  }
};

// The mixer: every deck's parameters, the crossfader and the master.
struct Mixer {
  DeckParams deck_a;
  DeckParams deck_b;
  DeckParams deck_c;
  DeckParams deck_d;
  float crossfader_position = 0.0f;
  std::string crossfader_curve;
  float master_volume = 0.0f;
  float master_cue_mix = 0.0f;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck_a", s.deck_a);
    v("deck_b", s.deck_b);
    v("deck_c", s.deck_c);
    v("deck_d", s.deck_d);
    v("crossfader_position", s.crossfader_position);
    v("crossfader_curve", s.crossfader_curve);
    v("master_volume", s.master_volume);
    v("master_cue_mix", s.master_cue_mix);
  }
};

// One deck's stem state.
struct Stems {
  audio_engine::DeckParamFrame deck;
  bool has_stems = false;
  std::array<std::string, audio_engine::kStemLanes> names{"vocals", "drums", "bass", "other"};

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.deck.stems_enabled);
    v("gains", s.deck.stem_gains);
    v("has_stems", s.has_stems);
    v("kills", s.deck.stem_kills);
    v("names", s.names);
  }
};

// Stems are kept for decks A and B only.
struct StemDecks {
  Stems deck_a;
  Stems deck_b;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck_a", s.deck_a);
    v("deck_b", s.deck_b);
  }
};

// The global switch and each effect's own record (the EQ is not written).
struct Effects {
  audio_engine::EffectsFrame fx;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("enabled", s.fx.enabled);
    v("filter", s.fx.filter);
    v("flanger", s.fx.flanger);
    v("phaser", s.fx.phaser);
    v("delay", s.fx.delay);
    v("roll", s.fx.roll);
    v("gater", s.fx.gater);
    v("reverb", s.fx.reverb);
  }
};

// The whole live state.
struct Session {
  audio_engine::DeckRuntimeSnapshot deck_a;
  audio_engine::DeckRuntimeSnapshot deck_b;
  audio_engine::DeckRuntimeSnapshot deck_c;
  audio_engine::DeckRuntimeSnapshot deck_d;
  Mixer params;
  Effects effects;
  StemDecks stems;
  // A stand-in for its key: the sampler object (clips_state_value) takes its
  // place once the record is written.
  std::optional<bool> clips;
  audio_engine::RealtimeEngineStats realtime_stats;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("deck_a", s.deck_a);
    v("deck_b", s.deck_b);
    v("deck_c", s.deck_c);
    v("deck_d", s.deck_d);
    v("params", s.params);
    v("effects", s.effects);
    v("stems", s.stems);
    v("clips", s.clips);
    v("realtime_stats", s.realtime_stats);
  }
};

// A peak overview of a deck's audio.
struct Waveform {
  std::vector<double> bins;
  std::optional<double> bpm;
  std::uint64_t count = 0;
  double first_beat_offset_seconds = 0.0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("bins", s.bins);
    v("bpm", s.bpm);
    v("count", s.count);
    v("first_beat_offset_seconds", s.first_beat_offset_seconds);
    v("frames", s.frames);
    v("sample_rate", s.sample_rate);
  }
};

Mixer mixer_of(const audio_engine::ParamFrame& p) {
  return Mixer{
      .deck_a = {p.decks[0]},
      .deck_b = {p.decks[1]},
      .deck_c = {p.decks[2]},
      .deck_d = {p.decks[3]},
      .crossfader_position = p.crossfader_position,
      .crossfader_curve = curve_name(p.crossfader_curve),
      .master_volume = p.master_volume,
      .master_cue_mix = p.master_cue_mix,
  };
}

FfiError bad_deck() { return FfiError(FfiErrorKind::InvalidArgument, std::string(kDeckLetterMessage)); }
FfiError no_engine() { return FfiError(FfiErrorKind::EngineUnavailable, std::string(kEngineUnavailableMessage)); }

}  // namespace

json deck_param_json(const audio_engine::DeckParamFrame& deck) { return foundation::to_json_value(DeckParams{deck}); }

json stems_json(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  const audio_engine::ParamFrame params = engine.params().load();
  return foundation::to_json_value(Stems{params.decks[deck.index()], engine.deck_snapshot(deck).has_stems});
}

std::string ffi_session_snapshot() {
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) {
    json out = json::object();
    for (std::string_view key : foundation::json_record_keys<Session>()) out[std::string(key)] = nullptr;
    out["error"] = std::string(kSnapshotUnavailableMessage);
    return to_json_string(out);
  }

  const audio_engine::ParamFrame params = engine->params().load();
  Session s;
  s.deck_a = engine->deck_snapshot(EngineDeck::A);
  s.deck_b = engine->deck_snapshot(EngineDeck::B);
  s.deck_c = engine->deck_snapshot(EngineDeck::C);
  s.deck_d = engine->deck_snapshot(EngineDeck::D);
  s.params = mixer_of(params);
  s.effects = Effects{engine->effects().load()};
  s.stems.deck_a = Stems{params.decks[0], s.deck_a.has_stems};
  s.stems.deck_b = Stems{params.decks[1], s.deck_b.has_stems};
  s.realtime_stats = engine->stats();
  json out = foundation::to_json_value(s);
  out["clips"] = clips_state_value(*engine);
  return to_json_string(out);
}

FfiResult<std::string> ffi_deck_snapshot(std::string_view deck_text) {
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return bad_deck();
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return no_engine();
  const audio_engine::DeckRuntimeSnapshot snapshot = engine->deck_snapshot(*deck);
  try {
    return foundation::to_json_text(snapshot);
  } catch (const std::exception& e) {
    return FfiError(FfiErrorKind::AudioError, std::string("snapshot serialization failed: ") + e.what());
  }
}

FfiResult<std::string> ffi_deck_waveform(std::string_view deck_text, std::uint32_t bins) {
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return bad_deck();
  const std::uint64_t n = std::clamp(bins, kMinBins, kMaxBins);
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return no_engine();
  const std::optional<audio_engine::DeckAudio> source = engine->source_audio(*deck);
  if (!source) return FfiError(FfiErrorKind::StateUnavailable, std::string(kNoTrackLoadedMessage));

  Waveform out;
  out.frames = source->frames();
  out.bins.assign(n, 0.0);
  if (out.frames != 0 && source->samples) {
    const std::vector<audio_engine::StereoFrame>& samples = *source->samples;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t start = out.frames * i / n;
      const std::uint64_t end = std::min(std::max(out.frames * (i + 1) / n, start + 1), out.frames);
      float peak = 0.0f;
      for (std::uint64_t f = start; f < end; ++f) {
        // NaN compares false and so never raises the peak.
        const float level = std::max(std::fabs(samples[f].left), std::fabs(samples[f].right));
        if (level > peak) peak = level;
      }
      out.bins[i] = static_cast<double>(std::min(peak, 1.0f));
    }
  }
  out.bpm = source->bpm;
  out.count = n;
  out.first_beat_offset_seconds = source->first_beat_offset_seconds;
  out.sample_rate = source->sample_rate;
  return to_json_string(foundation::to_json_value(out));
}

}  // namespace torvex::ffi

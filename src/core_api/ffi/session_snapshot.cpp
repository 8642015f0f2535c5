/*
 * Writes the engine's live state as JSON for polling and reduces a deck's audio to a peak
 * overview. ffi_session_snapshot hands the running engine to session_text, which keeps the last
 * text of most members in one process-wide SessionTexts, compares new engine copies with the kept
 * ones, and joins old and new texts into one object. The record structs list their keys in
 * describe. The two deck readers keep nothing: they parse the letter, take the engine and answer
 * from what it returns for that deck.
 */
#include "ffi/session_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "effects/effects.h"
#include "engine_types/engine_types.h"
#include "ffi/clip_ops.h"
#include "ffi/mixer_ops.h"
#include "ffi/op_errors.h"
#include "ffi_common/json_text.h"
#include "foundation/json.h"
#include "mcp_ops/mcp_ops.h"

namespace torvex::ffi {
namespace {

using audio_engine::EngineDeck;
using nlohmann::json;

constexpr std::uint32_t kMinBins = 16;
constexpr std::uint32_t kMaxBins = 20000;

// The default branch covers kCurveSmooth and any unknown code alike. The capitalised names are
// accepted back by ffi_mixer_crossfader_curve, which lowers its text first.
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
  // Wrapped so that the snapshot's params member and deck_param_json share one key list.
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
  // Stand-ins for their keys: the stem blocks of decks A and B (stems are
  // kept for those two only) and the sampler object (clips_state_value) take
  // their places once the record is written.
  std::optional<bool> stems;
  std::optional<bool> clips;
  audio_engine::RealtimeEngineStats realtime_stats;

  // These keys become the null members of the answer given without an engine, while session_text
  // spells out the same nine by hand; a key added or renamed has to change in both places.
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
  // The number of bins, while frames is the length of the audio they were taken from.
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

// Deck order is fixed by index: decks[0] to decks[3] are A to D.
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


// The snapshot's members as text, each beside the copies it was written
// from. The poll asks for the snapshot thirty times a second, and while
// nothing plays only the engine's counters move: a member is written again
// only when what it is written from changed. The members are written one by
// one and joined as the tree writer joins them (keys in byte order, ","
// and ":" without spaces), so the text is the same as the whole tree's.
struct SessionTexts {
  // Guards all the other fields, and is held through the whole of session_text.
  std::mutex mutex;
  // False until one full pass has succeeded. Without it, an engine whose values equal the
  // default-made copies below would count as unchanged and leave empty texts in the answer.
  bool filled = false;
  clip_engine::ClipParamsFrame clip_params;
  std::array<std::pair<std::uint8_t, float>, clip_engine::kClipSlots> clip_states{};
  clip_engine::ClipConfigs clip_configs;
  std::string clips;
  // Decks are compared as JSON trees, so a change in a field that the tree leaves out would cause
  // no rewriting.
  std::array<json, 4> deck_values;
  std::array<std::string, 4> decks;
  audio_engine::ParamFrame params;
  audio_engine::EffectsFrame effects;
  std::array<bool, 2> has_stems{};
  std::string params_text;
  std::string effects_text;
  std::string stems_text;
};

// Initialisation of a local static is thread-safe, and as the object is never deleted, a poll
// during process exit still finds it whole.
SessionTexts& session_texts() {
  static SessionTexts* texts = new SessionTexts;  // NOLINT: used until the process ends
  return *texts;
}

// Needs the engine to stay alive for the whole call, which the caller's shared pointer ensures.
// The kept parts follow one pattern: read a copy, compare, write the text if it differs, then keep
// the copy.
std::string session_text(const audio_engine::RealtimeEngine& engine) {
  SessionTexts& t = session_texts();
  std::lock_guard<std::mutex> guard(t.mutex);
  const bool fresh = !t.filled;

  const clip_engine::ClipParamsFrame clip_params = engine.params().load().clips;
  const auto clip_states = engine.clip_states();
  const clip_engine::ClipConfigs clip_configs = engine.clip_config_snapshot();
  if (fresh || !(clip_params == t.clip_params) || clip_states != t.clip_states || !(clip_configs == t.clip_configs)) {
    // The text is replaced before the copies it depends on. If writing throws, the old copies stay
    // and the next poll tries again.
    t.clips = to_json_string(clips_state_value(clip_params, clip_states, clip_configs));
    t.clip_params = clip_params;
    t.clip_states = clip_states;
    t.clip_configs = clip_configs;
  }

  const audio_engine::ParamFrame params = engine.params().load();
  std::array<audio_engine::DeckRuntimeSnapshot, 4> decks;
  for (std::size_t i = 0; i < decks.size(); ++i) {
    decks[i] = engine.deck_snapshot(audio_engine::kAllDecks[i]);
    json value = foundation::to_json_value(decks[i]);
    if (fresh || !(value == t.deck_values[i])) {
      t.decks[i] = to_json_string(value);
      // Moved only after its text has been written, since the move gives its content away.
      t.deck_values[i] = std::move(value);
    }
  }
  const audio_engine::EffectsFrame effects = engine.effects().load();
  const std::array<bool, 2> has_stems{decks[0].has_stems, decks[1].has_stems};
  if (fresh || !(params == t.params)) t.params_text = to_json_string(foundation::to_json_value(mixer_of(params)));
  if (fresh || !(effects == t.effects)) t.effects_text = to_json_string(foundation::to_json_value(Effects{effects}));
  // stems_json reads the engine itself, so its text is renewed on two signs: changed parameters,
  // or a changed has_stems on deck A or B.
  if (fresh || !(params == t.params) || has_stems != t.has_stems) {
    t.stems_text = to_json_string(json{{"deck_a", mcp_ops::stems_json(engine, EngineDeck::A)},
                                       {"deck_b", mcp_ops::stems_json(engine, EngineDeck::B)}});
  }
  // Kept only now because params is compared twice above, for the mixer and for the stems; storing
  // it after the first would hide the change from the second.
  t.params = params;
  t.effects = effects;
  t.has_stems = has_stems;
  t.filled = true;

  const std::string stats = to_json_string(foundation::to_json_value(engine.stats()));
  std::string out;
  // An estimate: deck A's length stands for all four decks and 128 allows for keys and
  // punctuation. A low guess costs only a reallocation.
  out.reserve(t.clips.size() + t.decks[0].size() * 4 + t.params_text.size() + t.effects_text.size() +
              t.stems_text.size() + stats.size() + 128);
  out += "{\"clips\":";
  out += t.clips;
  // Each key carries its leading comma, which is right only because clips has been written before.
  static constexpr std::array<std::string_view, 4> kDeckKeys{",\"deck_a\":", ",\"deck_b\":", ",\"deck_c\":",
                                                             ",\"deck_d\":"};
  for (std::size_t i = 0; i < decks.size(); ++i) {
    out += kDeckKeys[i];
    out += t.decks[i];
  }
  out += ",\"effects\":";
  out += t.effects_text;
  out += ",\"params\":";
  out += t.params_text;
  out += ",\"realtime_stats\":";
  out += stats;
  out += ",\"stems\":";
  out += t.stems_text;
  out += "}";
  return out;
}

}  // namespace

json deck_param_json(const audio_engine::DeckParamFrame& deck) { return foundation::to_json_value(DeckParams{deck}); }

std::string ffi_session_snapshot() {
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) {
    json out = json::object();
    // The key list comes from Session, so a caller finds the same members as in a live snapshot,
    // plus "error".
    for (std::string_view key : foundation::json_record_keys<Session>()) out[std::string(key)] = nullptr;
    out["error"] = std::string(kSnapshotUnavailableMessage);
    return to_json_string(out);
  }

  // The return type has no room for an error, so a failure while writing becomes an empty object.
  // The lock taken in session_text is released on that way out too.
  try {
    return session_text(*engine);
  } catch (const std::exception&) {
    return "{}";
  }
}

FfiResult<std::string> ffi_deck_snapshot(std::string_view deck_text) {
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return invalid_argument(kDeckLetterMessage);
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();
  const audio_engine::DeckRuntimeSnapshot snapshot = engine->deck_snapshot(*deck);
  try {
    return foundation::to_json_text(snapshot);
  } catch (const std::exception& e) {
    return FfiError(FfiErrorKind::AudioError, std::string("snapshot serialization failed: ") + e.what());
  }
}

FfiResult<std::string> ffi_deck_waveform(std::string_view deck_text, std::uint32_t bins) {
  const std::optional<EngineDeck> deck = EngineDeck::parse(deck_text);
  if (!deck) return invalid_argument(kDeckLetterMessage);
  // A request of 0 gives 16 bins and one of 50000 gives 20000. Held in 64 bits so that the
  // products with the frame count below are not cut to 32.
  const std::uint64_t n = std::clamp(bins, kMinBins, kMaxBins);
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) return engine_unavailable();
  const std::optional<audio_engine::DeckAudio> source = engine->source_audio(*deck);
  if (!source) return FfiError(FfiErrorKind::StateUnavailable, std::string(kNoTrackLoadedMessage));

  Waveform out;
  out.frames = source->frames();
  out.bins.assign(n, 0.0);
  // An empty track, or one without samples, keeps the zero bins and still answers with the full
  // count.
  if (out.frames != 0 && source->samples) {
    const std::vector<audio_engine::StereoFrame>& samples = *source->samples;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Bins split the frames without gaps: 1000 frames in 16 bins give 0 to 62, then 62 to 125,
      // the end being excluded. With fewer frames than bins, end is raised to start + 1, so a bin
      // is never empty: for 10 frames, bins 0 and 1 both read frame 0.
      const std::uint64_t start = out.frames * i / n;
      const std::uint64_t end = std::min(std::max(out.frames * (i + 1) / n, start + 1), out.frames);
      float peak = 0.0f;
      for (std::uint64_t f = start; f < end; ++f) {
        // NaN compares false and so never raises the peak.
        const float level = std::max(std::fabs(samples[f].left), std::fabs(samples[f].right));
        if (level > peak) peak = level;
      }
      // Samples beyond full scale are capped, so a peak of 1.3 is reported as 1.0.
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

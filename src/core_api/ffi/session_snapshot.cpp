#include "ffi/session_snapshot.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "clip_engine/clip_engine.h"
#include "effects/effects.h"
#include "engine_types/engine_types.h"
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

// Floats the engine keeps as 32 bits are written as their 64-bit widening.
json number(float value) { return static_cast<double>(value); }

std::string_view curve_name(std::uint8_t code) {
  switch (code) {
    case audio_engine::kCurveLinear:
      return "Linear";
    case audio_engine::kCurveSharp:
      return "Sharp";
    default:
      return "Smooth";
  }
}

std::string_view quantize_name(clip_engine::ClipQuantize quantize) {
  switch (quantize) {
    case clip_engine::ClipQuantize::Beat:
      return "beat";
    case clip_engine::ClipQuantize::Bar:
      return "bar";
    case clip_engine::ClipQuantize::Phrase:
      return "phrase";
    case clip_engine::ClipQuantize::Off:
      break;
  }
  return "off";
}

std::string_view mode_name(clip_engine::ClipPlayMode mode) {
  switch (mode) {
    case clip_engine::ClipPlayMode::ToggleLoop:
      return "toggle_loop";
    case clip_engine::ClipPlayMode::Hold:
      return "hold";
    case clip_engine::ClipPlayMode::OneShot:
      break;
  }
  return "one_shot";
}

template <class T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json deck_transport_json(const audio_engine::DeckRuntimeSnapshot& s) {
  json out = json::object();
  out["bpm"] = optional_value(s.bpm);
  out["deck"] = std::string(s.deck.letter());
  out["first_beat_offset_seconds"] = optional_value(s.first_beat_offset_seconds);
  out["has_stems"] = s.has_stems;
  out["keylock_enabled"] = s.keylock_enabled;
  out["playing"] = s.playing;
  out["position_frames"] = s.position_frames;
  out["stretch_ratio"] = s.stretch_ratio ? number(*s.stretch_ratio) : json(nullptr);
  out["sync_enabled"] = s.sync_enabled;
  out["track_length_frames"] = optional_value(s.track_length_frames);
  out["track_path"] = optional_value(s.track_path);
  return out;
}

json float_array(const std::array<float, audio_engine::kStemLanes>& values) {
  json out = json::array();
  for (float v : values) out.push_back(number(v));
  return out;
}

json bool_array(const std::array<bool, audio_engine::kStemLanes>& values) {
  json out = json::array();
  for (bool v : values) out.push_back(v);
  return out;
}

std::string deck_key(EngineDeck deck) { return "deck_" + std::string(deck.letter()); }

json stems_from(const audio_engine::DeckParamFrame& deck, bool has_stems) {
  json out = json::object();
  out["enabled"] = deck.stems_enabled;
  out["gains"] = float_array(deck.stem_gains);
  out["has_stems"] = has_stems;
  out["kills"] = bool_array(deck.stem_kills);
  out["names"] = json::array({"vocals", "drums", "bass", "other"});
  return out;
}

json effects_json(const audio_engine::EffectsFrame& fx) {
  json out = json::object();
  out["enabled"] = fx.enabled;
  out["filter"] = foundation::to_json_value(fx.filter);
  out["flanger"] = foundation::to_json_value(fx.flanger);
  out["phaser"] = foundation::to_json_value(fx.phaser);
  out["delay"] = foundation::to_json_value(fx.delay);
  out["roll"] = foundation::to_json_value(fx.roll);
  out["gater"] = foundation::to_json_value(fx.gater);
  out["reverb"] = foundation::to_json_value(fx.reverb);
  return out;
}

json clips_from(const clip_engine::ClipParamsFrame& clips) {
  json slots = json::array();
  for (std::size_t i = 0; i < clips.slots.size(); ++i) {
    const clip_engine::ClipSlotParams& slot = clips.slots[i];
    json s = json::object();
    s["bpm"] = nullptr;
    s["color_index"] = 0;
    s["frames"] = 0;
    s["index"] = i;
    s["load_error"] = nullptr;
    s["loaded"] = false;
    s["mode"] = std::string(mode_name(slot.mode));
    s["name"] = nullptr;
    s["path"] = nullptr;
    s["pitch_semitones"] = number(slot.pitch_semitones);
    s["progress"] = 0.0;
    s["state"] = "idle";
    s["volume"] = number(slot.volume);
    slots.push_back(std::move(s));
  }
  json out = json::object();
  out["bus_gain"] = number(clips.bus_gain);
  out["quantize"] = std::string(quantize_name(clips.quantize));
  out["slots"] = std::move(slots);
  return out;
}

FfiError bad_deck() { return FfiError(FfiErrorKind::InvalidArgument, std::string(kDeckLetterMessage)); }
FfiError no_engine() { return FfiError(FfiErrorKind::EngineUnavailable, std::string(kEngineUnavailableMessage)); }

}  // namespace

json deck_param_json(const audio_engine::DeckParamFrame& deck) {
  json out = json::object();
  out["cue_enabled"] = deck.cue_enabled;
  out["eq_high"] = number(deck.eq_high);
  out["eq_low"] = number(deck.eq_low);
  out["eq_mid"] = number(deck.eq_mid);
  out["gain_db"] = number(deck.gain_db);
  out["high_kill"] = deck.high_kill;
  out["keylock"] = deck.keylock;
  out["low_kill"] = deck.low_kill;
  out["mid_kill"] = deck.mid_kill;
  out["rate"] = number(deck.rate);
  out["stem_gains"] = float_array(deck.stem_gains);
  out["stem_kills"] = bool_array(deck.stem_kills);
  out["stems_enabled"] = deck.stems_enabled;
  out["stretch_ratio"] = number(deck.stretch_ratio);
  out["sync_enabled"] = deck.sync_enabled;
  out["sync_rate"] = number(deck.sync_rate);
  out["tempo_range"] = std::string(deck.tempo_range.name());
  out["trim_db"] = number(deck.trim_db);
  out["volume"] = number(deck.volume);
  return out;
}

json clips_state_value(const audio_engine::RealtimeEngine& engine) { return clips_from(engine.params().load().clips); }

json stems_json(const audio_engine::RealtimeEngine& engine, EngineDeck deck) {
  const audio_engine::ParamFrame params = engine.params().load();
  return stems_from(params.decks[deck.index()], engine.deck_snapshot(deck).has_stems);
}

std::string ffi_session_snapshot() {
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  if (!engine) {
    json out = json::object();
    for (const char* key :
         {"clips", "deck_a", "deck_b", "deck_c", "deck_d", "effects", "params", "realtime_stats", "stems"}) {
      out[key] = nullptr;
    }
    out["error"] = std::string(kSnapshotUnavailableMessage);
    return to_json_string(out);
  }

  const audio_engine::ParamFrame params = engine->params().load();
  json out = json::object();
  std::array<bool, 4> has_stems{};
  for (EngineDeck deck : audio_engine::kAllDecks) {
    const audio_engine::DeckRuntimeSnapshot snapshot = engine->deck_snapshot(deck);
    has_stems[deck.index()] = snapshot.has_stems;
    out[deck_key(deck)] = deck_transport_json(snapshot);
  }

  json mixer = json::object();
  for (EngineDeck deck : audio_engine::kAllDecks) mixer[deck_key(deck)] = deck_param_json(params.decks[deck.index()]);
  mixer["crossfader_position"] = number(params.crossfader_position);
  mixer["crossfader_curve"] = std::string(curve_name(params.crossfader_curve));
  mixer["master_volume"] = number(params.master_volume);
  mixer["master_cue_mix"] = number(params.master_cue_mix);
  out["params"] = std::move(mixer);

  out["effects"] = effects_json(engine->effects().load());

  json stems = json::object();
  for (EngineDeck deck : {EngineDeck(EngineDeck::A), EngineDeck(EngineDeck::B)}) {
    stems[deck_key(deck)] = stems_json(*engine, deck);
  }
  out["stems"] = std::move(stems);
  out["clips"] = clips_state_value(*engine);
  out["realtime_stats"] = foundation::to_json_value(engine->stats());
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

  const std::uint64_t frames = source->frames();
  std::vector<double> peaks(n, 0.0);
  if (frames != 0 && source->samples) {
    const std::vector<audio_engine::StereoFrame>& samples = *source->samples;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t start = frames * i / n;
      const std::uint64_t end = std::min(std::max(frames * (i + 1) / n, start + 1), frames);
      float peak = 0.0f;
      for (std::uint64_t f = start; f < end; ++f) {
        // NaN compares false and so never raises the peak.
        const float level = std::max(std::fabs(samples[f].left), std::fabs(samples[f].right));
        if (level > peak) peak = level;
      }
      peaks[i] = static_cast<double>(std::min(peak, 1.0f));
    }
  }

  json out = json::object();
  out["bins"] = std::move(peaks);
  out["bpm"] = optional_value(source->bpm);
  out["count"] = n;
  out["first_beat_offset_seconds"] = source->first_beat_offset_seconds;
  out["frames"] = frames;
  out["sample_rate"] = source->sample_rate;
  return to_json_string(out);
}

}  // namespace torvex::ffi

/*
 * Converts the core's JSON text into typed records and back. Decoding parses the text into a
 * document, then one readValue overload per record pulls its members through Fields; a
 * DecodeFailure thrown at any depth ends as an absent result, or as an absent member where the
 * reader is lenient. Encoding builds an object with toJson and dumps it. Track lists take a
 * separate simdjson path that repeats the rules of the Track reader, so a change to Track's
 * members has to be made in both. The wake-word status is picked key by key, with defaults instead
 * of failures.
 */
#include "engine/records.h"

#include "engine/detail/envelopes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace torvex::facade {
namespace {

using nlohmann::json;

// Thrown inside the readers when a value does not read; caught where a
// record's reading ends (or where a lenient member absorbs it).
struct DecodeFailure {};

// Because this never returns, the lines after a check in a reader can rely on that check having
// held.
[[noreturn]] void fail() { throw DecodeFailure{}; }

// No coercion takes place: 1 or "true" fails instead of reading as a flag.
void readValue(const json& j, bool& out) {
  if (!j.is_boolean()) fail();
  out = j.get<bool>();
}

void readValue(const json& j, std::string& out) {
  if (!j.is_string()) fail();
  // get_ref refers to the text inside the document, so the assignment makes the only copy.
  out = j.get_ref<const std::string&>();
}

// Takes a number in whichever form it was written, so 120 reads as 120.0. Integers beyond 2^53 may
// lose their lowest digits in the conversion.
void readValue(const json& j, double& out) {
  if (!j.is_number()) fail();
  out = j.get<double>();
}

void readValue(const json& j, float& out) {
  if (!j.is_number()) fail();
  // Fetched as a double so that the range can be tested before narrowing: 1e39 is still
  // representable here and is refused, whereas converting it straight to float would be undefined.
  const double value = j.get<double>();
  // A number beyond the range of a 32-bit float does not fit the member.
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) fail();
  out = static_cast<float>(value);
}

// Whether a JSON number written with a fraction or exponent is an integer
// that fits Int.
template <class Int>
bool floatFits(double v) {
  // Cutting the fraction must change nothing: 3.0 passes, 3.5 is cut to 3 and is refused. NaN and
  // the infinities are refused as well.
  if (!std::isfinite(v) || std::trunc(v) != v) return false;
  // Both bounds as doubles: min is exact, max + 1 is a power of two and exact.
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // digits counts the value bits, 63 for std::int64_t, which makes the bound 2^63. The comparison
  // is exclusive because the largest 64-bit integer has no exact double: cast to one it rounds up
  // to 2^63, and an inclusive test would let that value through to an overflowing cast.
  const double hi_exclusive = std::ldexp(1.0, std::numeric_limits<Int>::digits);
  return v >= lo && v < hi_exclusive;
}

// Integers: a JSON integer that fits, or a number with a fraction of zero
// that fits (JSON does not tell 3 from 3.0 reliably across writers).
template <class Int>
void readInteger(const json& j, Int& out) {
  static_assert(std::is_integral_v<Int>);
  // This test has to come first. The library stores a non-negative literal as unsigned, and
  // is_number_integer() is true for that form too, so a value above the signed maximum would
  // otherwise be fetched as a signed number and come out wrong.
  if (j.is_number_unsigned()) {
    const std::uint64_t v = j.get<std::uint64_t>();
    // Every maximum fits in 64 unsigned bits, so the comparison is exact. For a 32-bit target
    // 4294967295 is taken and 4294967296 fails.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) fail();
    out = static_cast<Int>(v);
    return;
  }
  if (j.is_number_integer()) {
    const std::int64_t v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // The sign is tested before the cast. Converted to unsigned, -1 becomes 2^64 - 1, which a
      // 64-bit target would accept as being within its maximum.
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max()) fail();
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        fail();
      }
    }
    out = static_cast<Int>(v);
    return;
  }
  if (j.is_number_float()) {
    const double v = j.get<double>();
    // The fit must be established before the cast below, since converting a double that is out of
    // range is undefined.
    if (!floatFits<Int>(v)) fail();
    out = static_cast<Int>(v);
    return;
  }
  fail();
}

// The member's own type selects the overload. As out is a non-const reference, no conversion can
// step in, and a member of a different integer type will not compile until it has an overload
// here.
void readValue(const json& j, std::int64_t& out) { readInteger(j, out); }
void readValue(const json& j, std::uint64_t& out) { readInteger(j, out); }
void readValue(const json& j, std::uint32_t& out) { readInteger(j, out); }

template <class T>
void readValue(const json& j, std::vector<T>& out);
// Being an ordinary function, this is preferred over the template above when both match, so lists
// of flags go to it.
void readValue(const json& j, std::vector<bool>& out);

// Every reader is declared before the templates below use it: they are found
// by ordinary lookup only (argument-dependent lookup does not see this
// unnamed namespace).
void readValue(const json& j, DeckTransportSnapshot& out);
void readValue(const json& j, DeckParams& out);
void readValue(const json& j, MixerParams& out);
void readValue(const json& j, FxState::Filter& out);
void readValue(const json& j, FxState::Delay& out);
void readValue(const json& j, FxState::Reverb& out);
void readValue(const json& j, FxState::Flanger& out);
void readValue(const json& j, FxState::Phaser& out);
void readValue(const json& j, FxState::Roll& out);
void readValue(const json& j, FxState::Gater& out);
void readValue(const json& j, FxState& out);
void readValue(const json& j, StemDeckState& out);
void readValue(const json& j, StemsState& out);
void readValue(const json& j, SessionSnapshot& out);
void readValue(const json& j, ClipSlotSnapshot& out);
void readValue(const json& j, ClipsStateSnapshot& out);
void readValue(const json& j, HotCueMark& out);
void readValue(const json& j, WaveformData& out);
void readValue(const json& j, Track& out);
void readValue(const json& j, PathAnalysis& out);
void readValue(const json& j, CamelotBadge& out);
void readValue(const json& j, DeckLoopStateSnapshot& out);
void readValue(const json& j, DeckMotion& out);

// Object access with the presence rules: required members fail on a missing
// key or null, optional members stay absent on either.
class Fields {
 public:
  // Every record reader builds a Fields first, so a value that is not an object fails even for a
  // record whose members are all optional. Only a reference is kept: the document must outlive the
  // Fields.
  explicit Fields(const json& j) : j_(j) {
    if (!j_.is_object()) fail();
  }

  template <class T>
  void required(const char* key, T& out) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) fail();
    // A throw here can leave the record partly filled. That does no harm because the callers read
    // into a temporary and discard it on failure.
    readValue(*value, out);
  }

  template <class T>
  void optional(const char* key, std::optional<T>& out) const {
    // Cleared before anything can return or throw, so an old value never survives a missing key, a
    // null or a failed reading.
    out.reset();
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return;
    // The value is read apart and moved in only once complete, so out never holds half a record.
    T read{};
    readValue(*value, read);
    out = std::move(read);
  }

  // An optional member whose failure leaves it absent instead of failing the
  // record that holds it.
  template <class T>
  void lenient(const char* key, std::optional<T>& out) const {
    // Only a reading failure is absorbed. In a session whose deck_c has a number under "playing",
    // deckC ends up absent and the remaining decks are still read.
    try {
      optional(key, out);
    } catch (const DecodeFailure&) {
      out.reset();
    }
  }

 private:
  const json* find(const char* key) const {
    // The pointer leads into the document and is null only for a missing key. A key holding JSON
    // null is still found, which is why callers test for both.
    const auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }

  const json& j_;
};

// The list is all or nothing: one element that does not read fails all of it. An empty array gives
// an empty list, which is not the same as an absent one.
template <class T>
void readValue(const json& j, std::vector<T>& out) {
  if (!j.is_array()) fail();
  out.clear();
  out.reserve(j.size());
  for (const json& element : j) {
    T value{};
    readValue(element, value);
    out.push_back(std::move(value));
  }
}

void readValue(const json& j, std::vector<bool>& out) {
  if (!j.is_array()) fail();
  out.clear();
  for (const json& element : j) {
    // Read through a plain bool because the elements of std::vector<bool> are proxies, to which
    // the bool reference of readValue cannot bind.
    bool value = false;
    readValue(element, value);
    out.push_back(value);
  }
}

// A deck without a tempo, a track path or a length still reads. Lacking one of the required
// members, the deck fails, and within a session the lenient lookup turns that into an absent deck.
void readValue(const json& j, DeckTransportSnapshot& out) {
  const Fields f(j);
  f.required("deck", out.deck);
  f.required("playing", out.playing);
  f.optional("bpm", out.bpm);
  f.optional("track_path", out.trackPath);
  f.required("position_frames", out.positionFrames);
  f.optional("track_length_frames", out.trackLengthFrames);
  f.optional("first_beat_offset_seconds", out.firstBeatOffsetSeconds);
  f.required("sync_enabled", out.syncEnabled);
  f.required("keylock_enabled", out.keylockEnabled);
  f.optional("stretch_ratio", out.stretchRatio);
}

// All members are required, so the effect of one gap spreads. If "eq_low" is missing from deck_a,
// this block fails, then the MixerParams around it, and the session drops its whole params member
// while keeping the deck transports.
void readValue(const json& j, DeckParams& out) {
  const Fields f(j);
  f.required("volume", out.volume);
  f.required("rate", out.rate);
  f.required("keylock", out.keylock);
  f.required("gain_db", out.gainDb);
  f.required("trim_db", out.trimDb);
  f.required("cue_enabled", out.cueEnabled);
  f.required("eq_low", out.eqLow);
  f.required("eq_mid", out.eqMid);
  f.required("eq_high", out.eqHigh);
  f.required("low_kill", out.lowKill);
  f.required("mid_kill", out.midKill);
  f.required("high_kill", out.highKill);
  f.required("sync_enabled", out.syncEnabled);
}

// An absent deck block is accepted, but one that is present and malformed fails the mixer, because
// optional() passes the failure on where lenient() would absorb it.
void readValue(const json& j, MixerParams& out) {
  const Fields f(j);
  f.optional("deck_a", out.deckA);
  f.optional("deck_b", out.deckB);
  f.optional("deck_c", out.deckC);
  f.optional("deck_d", out.deckD);
  f.required("crossfader_position", out.crossfaderPosition);
  f.required("crossfader_curve", out.crossfaderCurve);
  f.required("master_volume", out.masterVolume);
  f.required("master_cue_mix", out.masterCueMix);
}

void readValue(const json& j, FxState::Filter& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("resonance", out.resonance);
  f.required("filter_type", out.filterType);
  f.required("cutoff_hz", out.cutoffHz);
}

void readValue(const json& j, FxState::Delay& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("feedback", out.feedback);
  f.required("mix", out.mix);
  f.required("time_ms", out.timeMs);
}

void readValue(const json& j, FxState::Reverb& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("mix", out.mix);
  f.required("damping", out.damping);
  f.required("room_size", out.roomSize);
}

void readValue(const json& j, FxState::Flanger& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("feedback", out.feedback);
  f.required("mix", out.mix);
  f.required("rate_hz", out.rateHz);
  f.required("depth_ms", out.depthMs);
}

void readValue(const json& j, FxState::Phaser& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("depth", out.depth);
  f.required("feedback", out.feedback);
  f.required("mix", out.mix);
  f.required("rate_hz", out.rateHz);
}

void readValue(const json& j, FxState::Roll& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("mix", out.mix);
  f.required("period_ms", out.periodMs);
}

void readValue(const json& j, FxState::Gater& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("depth", out.depth);
  f.required("rate_hz", out.rateHz);
  f.required("duty_cycle", out.dutyCycle);
}

// An effect may be missing, yet a present effect with a bad member fails the whole set. In a
// session this leaves effects absent as one piece, not just the effect at fault.
void readValue(const json& j, FxState& out) {
  const Fields f(j);
  f.optional("filter", out.filter);
  f.optional("delay", out.delay);
  f.optional("reverb", out.reverb);
  f.optional("flanger", out.flanger);
  f.optional("phaser", out.phaser);
  f.optional("roll", out.roll);
  f.optional("gater", out.gater);
}

// The names, gains and kills are read independently, and nothing here compares their lengths. Code
// that indexes one list by another has to check that itself.
void readValue(const json& j, StemDeckState& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.required("names", out.names);
  f.required("gains", out.gains);
  f.required("kills", out.kills);
  f.required("has_stems", out.hasStems);
}

void readValue(const json& j, StemsState& out) {
  const Fields f(j);
  f.optional("deck_a", out.deckA);
  f.optional("deck_b", out.deckB);
}

// Each member is lenient, so only a value that is not an object fails the snapshot. An empty
// object gives a present snapshot with every member absent, and callers have to test the members
// as well as the result.
void readValue(const json& j, SessionSnapshot& out) {
  const Fields f(j);
  f.lenient("params", out.params);
  f.lenient("effects", out.effects);
  f.lenient("stems", out.stems);
  f.lenient("deck_a", out.deckA);
  f.lenient("deck_b", out.deckB);
  f.lenient("deck_c", out.deckC);
  f.lenient("deck_d", out.deckD);
}

void readValue(const json& j, ClipSlotSnapshot& out) {
  const Fields f(j);
  f.required("index", out.index);
  f.required("loaded", out.loaded);
  f.optional("path", out.path);
  f.optional("name", out.name);
  f.required("volume", out.volume);
  f.required("mode", out.mode);
  f.required("state", out.state);
  f.required("progress", out.progress);
  f.optional("frames", out.frames);
  f.optional("bpm", out.bpm);
  f.required("color_index", out.colorIndex);
  f.required("pitch_semitones", out.pitchSemitones);
  f.optional("load_error", out.loadError);
}

// Lenience applies per key, not per element: one malformed value anywhere under "slots" leaves the
// whole member absent, while quantize and the bus gain are kept.
void readValue(const json& j, ClipsStateSnapshot& out) {
  const Fields f(j);
  f.lenient("quantize", out.quantize);
  f.lenient("bus_gain", out.busGain);
  f.lenient("slots", out.slots);
}

void readValue(const json& j, HotCueMark& out) {
  const Fields f(j);
  f.required("slot", out.slot);
  f.required("position_seconds", out.positionSeconds);
}

void readValue(const json& j, WaveformData& out) {
  const Fields f(j);
  f.required("bins", out.bins);
  f.required("frames", out.frames);
  f.optional("bpm", out.bpm);
  f.required("sample_rate", out.sampleRate);
  f.required("first_beat_offset_seconds", out.firstBeatOffsetSeconds);
}

// An empty object is a valid Track, but a present member of the wrong type is not: a number under
// "title" fails the track. TrackListReader repeats these keys and types and has to change together
// with them.
void readValue(const json& j, Track& out) {
  const Fields f(j);
  f.optional("id", out.id);
  f.optional("path", out.path);
  f.optional("title", out.title);
  f.optional("artist", out.artist);
  f.optional("bpm", out.bpm);
  f.optional("key", out.key);
  f.optional("artwork_path", out.artworkPath);
  f.optional("stems_model", out.stemsModel);
  f.optional("color_label", out.colorLabel);
}

void readValue(const json& j, PathAnalysis& out) {
  const Fields f(j);
  f.optional("bpm", out.bpm);
  f.optional("key", out.key);
  f.optional("camelot", out.camelot);
  f.optional("persisted", out.persisted);
  f.optional("imported", out.imported);
}

void readValue(const json& j, CamelotBadge& out) {
  const Fields f(j);
  f.optional("camelot", out.camelot);
  f.optional("color", out.color);
}

// Only the flag is needed, so an answer of {"enabled": false} reads with its beats and both ends
// absent.
void readValue(const json& j, DeckLoopStateSnapshot& out) {
  const Fields f(j);
  f.required("enabled", out.enabled);
  f.optional("beats", out.beats);
  f.optional("start_s", out.startS);
  f.optional("end_s", out.endS);
}

// Nothing is optional here: an answer lacking one of these keys makes deckMotion() absent as a
// whole.
void readValue(const json& j, DeckMotion& out) {
  const Fields f(j);
  f.required("keylock", out.keylock);
  f.required("step", out.step);
  f.required("effective_rate", out.effectiveRate);
  f.required("stretch_ratio", out.stretchRatio);
  f.required("sync_enabled", out.syncEnabled);
  f.required("audible_rate", out.audibleRate);
}

// ---- Writers: the same keys in key order, absent optionals left out ----

template <class T>
void put(json& o, const char* key, const T& value) {
  // The library's default object type keeps its keys sorted, so the order of the put calls in the
  // writers has no influence on the text.
  o[key] = value;
}

// More specialised than the template above, so optional members land here. An absent one writes no
// key, which Fields::optional reads back as absent, and the round trip holds.
template <class T>
void put(json& o, const char* key, const std::optional<T>& value) {
  if (value) put(o, key, *value);
}

json toJson(const DeckTransportSnapshot& v) {
  json o = json::object();
  put(o, "deck", v.deck);
  put(o, "playing", v.playing);
  put(o, "bpm", v.bpm);
  put(o, "track_path", v.trackPath);
  put(o, "position_frames", v.positionFrames);
  put(o, "track_length_frames", v.trackLengthFrames);
  put(o, "first_beat_offset_seconds", v.firstBeatOffsetSeconds);
  put(o, "sync_enabled", v.syncEnabled);
  put(o, "keylock_enabled", v.keylockEnabled);
  put(o, "stretch_ratio", v.stretchRatio);
  return o;
}

json toJson(const DeckParams& v) {
  json o = json::object();
  put(o, "volume", v.volume);
  put(o, "rate", v.rate);
  put(o, "keylock", v.keylock);
  put(o, "gain_db", v.gainDb);
  put(o, "trim_db", v.trimDb);
  put(o, "cue_enabled", v.cueEnabled);
  put(o, "eq_low", v.eqLow);
  put(o, "eq_mid", v.eqMid);
  put(o, "eq_high", v.eqHigh);
  put(o, "low_kill", v.lowKill);
  put(o, "mid_kill", v.midKill);
  put(o, "high_kill", v.highKill);
  put(o, "sync_enabled", v.syncEnabled);
  return o;
}

// Declared up front: putRecord finds them by ordinary lookup only.
json toJson(const FxState::Filter& v);
json toJson(const FxState::Delay& v);
json toJson(const FxState::Reverb& v);
json toJson(const FxState::Flanger& v);
json toJson(const FxState::Phaser& v);
json toJson(const FxState::Roll& v);
json toJson(const FxState::Gater& v);
json toJson(const StemDeckState& v);

// Records need this in place of put because the JSON library cannot convert them by itself; toJson
// does it, chosen by the type inside the optional.
template <class T>
void putRecord(json& o, const char* key, const std::optional<T>& value) {
  if (value) o[key] = toJson(*value);
}

json toJson(const MixerParams& v) {
  json o = json::object();
  putRecord(o, "deck_a", v.deckA);
  putRecord(o, "deck_b", v.deckB);
  putRecord(o, "deck_c", v.deckC);
  putRecord(o, "deck_d", v.deckD);
  put(o, "crossfader_position", v.crossfaderPosition);
  put(o, "crossfader_curve", v.crossfaderCurve);
  put(o, "master_volume", v.masterVolume);
  put(o, "master_cue_mix", v.masterCueMix);
  return o;
}

// The effect writers serve two callers: putRecord, when the effect is nested in an FxState, and
// encodeRecord, which is also instantiated for each effect alone.
json toJson(const FxState::Filter& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "resonance", v.resonance);
  put(o, "filter_type", v.filterType);
  put(o, "cutoff_hz", v.cutoffHz);
  return o;
}

json toJson(const FxState::Delay& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "feedback", v.feedback);
  put(o, "mix", v.mix);
  put(o, "time_ms", v.timeMs);
  return o;
}

json toJson(const FxState::Reverb& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "mix", v.mix);
  put(o, "damping", v.damping);
  put(o, "room_size", v.roomSize);
  return o;
}

json toJson(const FxState::Flanger& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "feedback", v.feedback);
  put(o, "mix", v.mix);
  put(o, "rate_hz", v.rateHz);
  put(o, "depth_ms", v.depthMs);
  return o;
}

json toJson(const FxState::Phaser& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "depth", v.depth);
  put(o, "feedback", v.feedback);
  put(o, "mix", v.mix);
  put(o, "rate_hz", v.rateHz);
  return o;
}

json toJson(const FxState::Roll& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "mix", v.mix);
  put(o, "period_ms", v.periodMs);
  return o;
}

json toJson(const FxState::Gater& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "depth", v.depth);
  put(o, "rate_hz", v.rateHz);
  put(o, "duty_cycle", v.dutyCycle);
  return o;
}

json toJson(const FxState& v) {
  // Started explicitly as an object. A default json value is null, so a set with no effects would
  // be written as null, which the readers refuse, instead of as an empty object.
  json o = json::object();
  putRecord(o, "filter", v.filter);
  putRecord(o, "delay", v.delay);
  putRecord(o, "reverb", v.reverb);
  putRecord(o, "flanger", v.flanger);
  putRecord(o, "phaser", v.phaser);
  putRecord(o, "roll", v.roll);
  putRecord(o, "gater", v.gater);
  return o;
}

json toJson(const StemDeckState& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  // The lists need no writer of their own, since the library turns vectors of plain values into
  // arrays.
  put(o, "names", v.names);
  put(o, "gains", v.gains);
  put(o, "kills", v.kills);
  put(o, "has_stems", v.hasStems);
  return o;
}

json toJson(const StemsState& v) {
  json o = json::object();
  putRecord(o, "deck_a", v.deckA);
  putRecord(o, "deck_b", v.deckB);
  return o;
}

json toJson(const HotCueMark& v) {
  json o = json::object();
  put(o, "slot", v.slot);
  put(o, "position_seconds", v.positionSeconds);
  return o;
}

json toJson(const WaveformData& v) {
  json o = json::object();
  put(o, "bins", v.bins);
  put(o, "frames", v.frames);
  put(o, "bpm", v.bpm);
  put(o, "sample_rate", v.sampleRate);
  put(o, "first_beat_offset_seconds", v.firstBeatOffsetSeconds);
  return o;
}

json toJson(const Track& v) {
  // As every member may be absent, starting from an object matters here too: an empty Track is
  // written as {} and reads back as one.
  json o = json::object();
  put(o, "id", v.id);
  put(o, "path", v.path);
  put(o, "title", v.title);
  put(o, "artist", v.artist);
  put(o, "bpm", v.bpm);
  put(o, "key", v.key);
  put(o, "artwork_path", v.artworkPath);
  put(o, "stems_model", v.stemsModel);
  put(o, "color_label", v.colorLabel);
  return o;
}

json toJson(const PathAnalysis& v) {
  json o = json::object();
  put(o, "bpm", v.bpm);
  put(o, "key", v.key);
  put(o, "camelot", v.camelot);
  put(o, "persisted", v.persisted);
  put(o, "imported", v.imported);
  return o;
}

json toJson(const CamelotBadge& v) {
  json o = json::object();
  put(o, "camelot", v.camelot);
  put(o, "color", v.color);
  return o;
}

json toJson(const DeckLoopStateSnapshot& v) {
  json o = json::object();
  put(o, "enabled", v.enabled);
  put(o, "beats", v.beats);
  put(o, "start_s", v.startS);
  put(o, "end_s", v.endS);
  return o;
}

json toJson(const DeckMotion& v) {
  json o = json::object();
  put(o, "keylock", v.keylock);
  put(o, "step", v.step);
  put(o, "effective_rate", v.effectiveRate);
  put(o, "stretch_ratio", v.stretchRatio);
  put(o, "sync_enabled", v.syncEnabled);
  put(o, "audible_rate", v.audibleRate);
  return o;
}

// Generic single-key picks of the wake-word status: a key that is missing or
// of another JSON type gives the default.
bool pickBool(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  // A number does not count as a flag, so "enabled": 1 gives the fallback, as null does.
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

double pickDouble(const json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  // An integer is accepted, so a threshold written as 1 reads as 1.0.
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

std::optional<std::string> pickText(const json& object, const char* key) {
  const auto it = object.find(key);
  // A missing key and a wrong type cannot be told apart by the caller.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Counters as unsigned 64-bit whatever the number's JSON form: a fraction is
// cut off, and a value outside the range saturates (negative to 0).
std::uint64_t pickCounter(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  // Tested before the signed form for the same reason as in readInteger: read as signed, a counter
  // of 2^63 or more would turn negative and be reported as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const std::int64_t v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  const double v = it->get<double>();
  // Written as a negated comparison because every comparison with NaN is false. A value of -3.5
  // gives 0 here, while 0.9 goes on and is cut to 0 by the cast.
  if (!(v > 0.0)) return 0;  // also NaN
  // Must precede the cast, which is undefined from 2^64 upwards. An input of 1e30 therefore gives
  // 18446744073709551615.
  if (v >= std::ldexp(1.0, 64)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<json> parse(std::string_view text) {
  // With exceptions switched off, invalid text, empty text included, yields a discarded value. The
  // text "null" is valid JSON and passes this step; the record readers refuse it later for not
  // being an object.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Exists so that decodeText can read the wrapper object like a record, with the usual presence
// rules applied to its single member.
struct TrackEnvelope {
  std::optional<Track> track;
};

void readValue(const json& j, TrackEnvelope& out) {
  const Fields f(j);
  f.optional("track", out.track);
}


template <class Record>
std::optional<Record> decodeText(std::string_view jsonText) {
  const std::optional<json> value = parse(jsonText);
  if (!value) return std::nullopt;
  // Only the two exception types below mean that the answer does not read. Others, such as a
  // failed allocation, go on to the caller.
  try {
    // Filled locally and returned only when complete, so a reading that fails halfway leaves
    // nothing behind.
    Record record{};
    readValue(*value, record);
    return record;
  } catch (const DecodeFailure&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The track list read with simdjson's document parser, which picks the
// fastest implementation the processor runs and checks the whole text (its
// UTF-8 too) before any record is read. A whole library answers 100 000
// rows of some thirty members, of which a Track keeps nine; only those are
// read, each kept text copied once from the parsed view. It reads as the
// document readers above do: "tracks" required and an array of objects,
// each kept member absent when missing or null and otherwise of its type
// (integers as readInteger takes them), other members of any form, the last
// of a repeated key winning, and invalid JSON failing the whole.
class TrackListReader {
 public:
  static std::optional<std::vector<Track>> read(std::string_view jsonText) {
    // Owns the parsed document. Every element and key view below points into it, so it has to live
    // until the reading ends; the finished tracks hold their own copies and can outlast it.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // Called without a padding promise, so the library makes a padded copy of the text where it
    // needs one and the caller's view need not have spare bytes behind it.
    if (parser.parse(jsonText.data(), jsonText.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object members;
    if (root.get(members) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::vector<Track>> tracks;
    bool seen = false;
    // Iteration yields repeated keys one by one in document order, which is what lets the last one
    // win. A lookup by key would stop at the first.
    for (const simdjson::dom::key_value_pair member : members) {
      if (member.key != "tracks") continue;
      // A repeated "tracks" replaces what came before it.
      seen = true;
      // Assigned even when absent: in {"tracks": [], "tracks": 5} the second value wipes out the
      // first list and the result is absent.
      tracks = readList(member.value);
    }
    if (!seen) return std::nullopt;
    return tracks;
  }

 private:
  // From kId = 0 on, a value serves both as an index into kNames and as a bit position in
  // readList, so this order and that of the names must stay the same. kOther is negative and has
  // to be filtered out before a shift.
  enum Field : int { kOther = -1, kId, kPath, kTitle, kArtist, kBpm, kKey, kArtworkPath, kStemsModel, kColorLabel };

  static Field fieldOf(std::string_view name) {
    // A new kept member needs an enumerator, a name at the same position, a larger array size, and
    // a case in textField, integerField or readMember, besides its line in the Track reader and
    // writer.
    static constexpr std::array<std::string_view, 9> kNames = {
        "id", "path", "title", "artist", "bpm", "key", "artwork_path", "stems_model", "color_label"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return static_cast<Field>(i);
    }
    return kOther;
  }
  // Null means that the field is not a text; readMember uses this to detect a type mismatch.
  static std::optional<std::string>* textField(Track& t, Field field) {
    switch (field) {
      case kPath: return &t.path;
      case kTitle: return &t.title;
      case kArtist: return &t.artist;
      case kKey: return &t.key;
      case kArtworkPath: return &t.artworkPath;
      case kStemsModel: return &t.stemsModel;
      default: return nullptr;
    }
  }
  // The tempo is in neither this group nor the text group, so readMember handles kBpm by name.
  static std::optional<std::int64_t>* integerField(Track& t, Field field) {
    if (field == kId) return &t.id;
    if (field == kColorLabel) return &t.colorLabel;
    return nullptr;
  }

  // The list under one "tracks" key; absent when any element does not read.
  static std::optional<std::vector<Track>> readList(simdjson::dom::element value) {
    simdjson::dom::array elements;
    if (value.get(elements) != simdjson::SUCCESS) return std::nullopt;
    std::vector<Track> tracks;
    // Merely a reservation that avoids regrowing; the length comes from the emplace_back calls.
    tracks.reserve(elements.size());
    for (const simdjson::dom::element element : elements) {
      simdjson::dom::object members;
      if (element.get(members) != simdjson::SUCCESS) return std::nullopt;
      // The reference holds for this pass only, because the next emplace_back may move the
      // vector's storage.
      Track& t = tracks.emplace_back();
      unsigned bad = 0;  // kept members whose last value did not read
      for (const simdjson::dom::key_value_pair member : members) {
        const Field field = fieldOf(member.key);
        if (field == kOther) continue;
        const auto bit = 1U << static_cast<unsigned>(field);
        // The last value of a repeated key decides. The tempo is field 4, so its bit is 16: "bpm":
        // "x" sets it, and a later "bpm": 128 clears it again.
        bad = readMember(t, field, member.value) ? (bad & ~bit) : (bad | bit);
      }
      // Checked after the last member, since a later repeat may still replace a bad value. One bad
      // track drops the whole list, as in the document readers.
      if (bad != 0) return std::nullopt;
    }
    return tracks;
  }

  // One kept member's value into the track; false when it is not of the
  // member's type. Integers as readInteger takes them, the tempo as a double.
  static bool readMember(Track& t, Field field, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    // For a kept field exactly one of three holds: text is set, integer is set, or the field is
    // kBpm. The cases below rely on this when they test only some of them.
    std::optional<std::string>* text = textField(t, field);
    std::optional<std::int64_t>* integer = integerField(t, field);
    switch (value.type()) {
      case element_type::NULL_VALUE:
        // Resetting matters when a key is repeated: a null after a real value has to remove what
        // the earlier one stored.
        if (text != nullptr) text->reset();
        if (integer != nullptr) integer->reset();
        if (field == kBpm) t.bpm.reset();
        return true;
      case element_type::STRING:
        if (text == nullptr) return false;
        *text = std::string(value.get_string().value_unsafe());
        return true;
      case element_type::INT64: {
        const std::int64_t v = value.get_int64().value_unsafe();
        if (integer != nullptr) *integer = v;
        else if (field == kBpm) t.bpm = static_cast<double>(v);
        // For a text member neither branch above has stored anything, and this reports the
        // mismatch; for the integers and the tempo it reports success.
        return text == nullptr;
      }
      case element_type::UINT64:
        // At least 2^63: beyond every integer member.
        if (field != kBpm) return false;
        t.bpm = static_cast<double>(value.get_uint64().value_unsafe());
        return true;
      case element_type::DOUBLE: {
        const double v = value.get_double().value_unsafe();
        if (field == kBpm) {
          t.bpm = v;
          return true;
        }
        // Gives the same outcome as readInteger: an id of 7.0 is stored as 7, while 7.5 is
        // refused. The fit is tested before the cast, and a null integer pointer, meaning a text
        // member, never reaches it.
        if (integer == nullptr || !floatFits<std::int64_t>(v)) return false;
        *integer = static_cast<std::int64_t>(v);
        return true;
      }
      default:
        // Flags, arrays and objects suit none of the kept members.
        return false;
    }
  }
};

}  // namespace

// The body is visible only in this source file, so other code can use just the instantiations
// listed below. A new record needs a readValue overload, its early declaration and a line in that
// list.
template <class Record>
std::optional<Record> decodeRecord(std::string_view jsonText) {
  return decodeText<Record>(jsonText);
}

template std::optional<DeckTransportSnapshot> decodeRecord(std::string_view);
template std::optional<DeckParams> decodeRecord(std::string_view);
template std::optional<MixerParams> decodeRecord(std::string_view);
template std::optional<FxState> decodeRecord(std::string_view);
template std::optional<StemDeckState> decodeRecord(std::string_view);
template std::optional<StemsState> decodeRecord(std::string_view);
template std::optional<SessionSnapshot> decodeRecord(std::string_view);
template std::optional<ClipSlotSnapshot> decodeRecord(std::string_view);
template std::optional<ClipsStateSnapshot> decodeRecord(std::string_view);
template std::optional<HotCueMark> decodeRecord(std::string_view);
// The only list among the instantiations; it expects a bare array at the top level, with no object
// around it.
template std::optional<std::vector<HotCueMark>> decodeRecord(std::string_view);
template std::optional<WaveformData> decodeRecord(std::string_view);
template std::optional<Track> decodeRecord(std::string_view);
template std::optional<PathAnalysis> decodeRecord(std::string_view);
template std::optional<CamelotBadge> decodeRecord(std::string_view);
template std::optional<DeckLoopStateSnapshot> decodeRecord(std::string_view);
template std::optional<DeckMotion> decodeRecord(std::string_view);

// In the dump call, -1 asks for compact text on one line, which leaves the indent character
// unused, and false keeps non-ASCII characters as UTF-8 instead of escaping them.
template <class Record>
std::string encodeRecord(const Record& record) {
  // Texts the records hold came from the core as UTF-8; anything else is
  // written with replacement characters rather than refused.
  return toJson(record).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Session, clip slot and clips snapshots have no toJson and so do not appear here: they can be
// decoded but not encoded.
template std::string encodeRecord(const DeckTransportSnapshot&);
template std::string encodeRecord(const DeckParams&);
template std::string encodeRecord(const MixerParams&);
template std::string encodeRecord(const FxState&);
template std::string encodeRecord(const FxState::Filter&);
template std::string encodeRecord(const FxState::Delay&);
template std::string encodeRecord(const FxState::Reverb&);
template std::string encodeRecord(const FxState::Flanger&);
template std::string encodeRecord(const FxState::Phaser&);
template std::string encodeRecord(const FxState::Roll&);
template std::string encodeRecord(const FxState::Gater&);
template std::string encodeRecord(const StemDeckState&);
template std::string encodeRecord(const StemsState&);
template std::string encodeRecord(const HotCueMark&);
template std::string encodeRecord(const WaveformData&);
template std::string encodeRecord(const Track&);
template std::string encodeRecord(const PathAnalysis&);
template std::string encodeRecord(const CamelotBadge&);
template std::string encodeRecord(const DeckLoopStateSnapshot&);
template std::string encodeRecord(const DeckMotion&);

// The views refer to string literals and stay valid for the whole run. FacadeEngineCore builds the
// wrappers' deck argument from them.
std::string_view letter(Deck deck) noexcept {
  switch (deck) {
    case Deck::a:
      return "a";
    case Deck::b:
      return "b";
    case Deck::c:
      return "c";
    case Deck::d:
      return "d";
  }
  // Reached only by a value that is none of the four enumerators, for example one cast from an
  // integer; the result is then an empty view.
  return {};
}

// The inverse of letter(). The match is exact, so "A" or a text with a trailing space gives no
// deck.
std::optional<Deck> deckFromText(std::string_view text) noexcept {
  if (text == "a") return Deck::a;
  if (text == "b") return Deck::b;
  if (text == "c") return Deck::c;
  if (text == "d") return Deck::d;
  return std::nullopt;
}

namespace detail {

std::optional<Track> decodeTrackEnvelope(std::string_view jsonText) {
  std::optional<TrackEnvelope> envelope = decodeText<TrackEnvelope>(jsonText);
  if (!envelope) return std::nullopt;
  // The envelope is local and about to end, so the track is moved out instead of copying its
  // texts. The result is absent both for a null track and for an unreadable answer, and callers
  // cannot tell these apart.
  return std::move(envelope->track);
}

std::optional<std::vector<Track>> decodeTrackListEnvelope(std::string_view jsonText) {
  return TrackListReader::read(jsonText);
}

}  // namespace detail

// Never reports a failure: text that is not a JSON object gives a default-constructed state, and a
// bad member costs only that member.
WakeWordState decodeWakeWordState(std::string_view jsonText) {
  WakeWordState state;
  const std::optional<json> value = parse(jsonText);
  if (!value || !value->is_object()) return state;
  const json& o = *value;
  // The fallbacks passed from here on apply once the object has parsed; the early return above
  // leaves the struct's own initial values instead.
  state.enabled = pickBool(o, "enabled", false);
  state.running = pickBool(o, "running", false);
  state.suspended = pickBool(o, "suspended", false);
  state.threshold = pickDouble(o, "threshold", 0.85);
  state.device = pickText(o, "device");
  // Read as a saturating counter, so a malformed or negative number gives 0 without disturbing the
  // other members.
  state.fireSeq = pickCounter(o, "fire_seq");
  state.lastModel = pickText(o, "last_model");
  state.lastScore = pickDouble(o, "last_score", 0.0);
  state.phase = pickText(o, "phase").value_or(std::string());
  state.engineStt = pickBool(o, "engine_stt", false);
  state.transcriptSeq = pickCounter(o, "transcript_seq");
  state.lastTranscript = pickText(o, "last_transcript");
  state.error = pickText(o, "error");
  return state;
}

}  // namespace torvex::facade

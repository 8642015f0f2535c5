#pragma once

// The front end's records of the core's JSON answers: deck, mixer, effect,
// stem and sampler state, level meters, hot cues, waveforms, library tracks
// and lookups, and the wake-word status.
//
// Each record names its own snake_case keys; nothing converts between naming
// styles. Reading rules, shared by every record:
// - a required key that is missing or null fails the record; an optional key
//   that is missing or null leaves the member absent; a value of the wrong
//   JSON type fails the record either way;
// - Double and Float accept any JSON number in range, with or without a
//   fraction; integers accept a number that fits the member's type; Bool only
//   true and false; text only a JSON string; a list only an array whose every
//   element reads;
// - keys a record does not list are ignored;
// - a present nested record that fails fails the record holding it, except
//   where a member is marked lenient below (its failure leaves only that
//   member absent).
//
// Plain values: any thread; the caller owns what it gets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::facade {

// The facade's deck value; every command passes the core its letter.
enum class Deck { a, b, c, d };

// "a" .. "d" (the empty text for a value outside the four cases, which the
// core refuses like any other unknown letter).
std::string_view letter(Deck deck) noexcept;

// The deck of a one-letter text: exactly "a", "b", "c" or "d" (case-sensitive);
// absent for anything else.
std::optional<Deck> deckFromText(std::string_view text) noexcept;

// One deck's transport state ("deck_a" .. "deck_d" of the session snapshot).
struct DeckTransportSnapshot {
  std::string deck;                              // "deck", the letter as the core writes it
  std::optional<std::string> trackPath;          // "track_path"; absent when the deck is empty
  double positionFrames = 0.0;                   // "position_frames", 48000 Hz frames
  std::optional<double> trackLengthFrames;       // "track_length_frames"
  std::optional<double> bpm;                     // "bpm"
  std::optional<double> firstBeatOffsetSeconds;  // "first_beat_offset_seconds"
  bool syncEnabled = false;                      // "sync_enabled"
  bool keylockEnabled = false;                   // "keylock_enabled"
  std::optional<float> stretchRatio;             // "stretch_ratio"
  bool playing = false;                          // "playing"

  bool operator==(const DeckTransportSnapshot&) const = default;
};
using DeckSnapshot = DeckTransportSnapshot;

// One mixer channel; every key is required.
struct DeckParams {
  float volume = 0.0f;       // "volume"
  float gainDb = 0.0f;       // "gain_db"
  float trimDb = 0.0f;       // "trim_db"
  bool cueEnabled = false;   // "cue_enabled"
  float eqLow = 0.0f;        // "eq_low"
  float eqMid = 0.0f;        // "eq_mid"
  float eqHigh = 0.0f;       // "eq_high"
  bool lowKill = false;      // "low_kill"
  bool midKill = false;      // "mid_kill"
  bool highKill = false;     // "high_kill"
  float rate = 0.0f;         // "rate"
  bool keylock = false;      // "keylock"
  bool syncEnabled = false;  // "sync_enabled"
};

// The mixer. A present channel that fails fails the whole record.
struct MixerParams {
  std::optional<DeckParams> deckA, deckB, deckC, deckD;  // "deck_a" .. "deck_d"
  float crossfaderPosition = 0.0f;                       // "crossfader_position", -1 full A .. +1 full B
  std::string crossfaderCurve;                           // "crossfader_curve", as written ("Smooth")
  float masterVolume = 0.0f;                             // "master_volume"
  float masterCueMix = 0.0f;                             // "master_cue_mix"
};

// The effect rack: seven optional groups, each with every key required. A
// present group that fails fails the whole record.
struct FxState {
  struct Filter {
    bool enabled = false;    // "enabled"
    std::string filterType;  // "filter_type", as written
    float cutoffHz = 0.0f;   // "cutoff_hz"
    float resonance = 0.0f;  // "resonance"
  };
  struct Delay {
    bool enabled = false;   // "enabled"
    float timeMs = 0.0f;    // "time_ms"
    float feedback = 0.0f;  // "feedback"
    float mix = 0.0f;       // "mix"
  };
  struct Reverb {
    bool enabled = false;   // "enabled"
    float mix = 0.0f;       // "mix"
    float roomSize = 0.0f;  // "room_size"
    float damping = 0.0f;   // "damping"
  };
  struct Flanger {
    bool enabled = false;   // "enabled"
    float rateHz = 0.0f;    // "rate_hz"
    float depthMs = 0.0f;   // "depth_ms"
    float feedback = 0.0f;  // "feedback"
    float mix = 0.0f;       // "mix"
  };
  struct Phaser {
    bool enabled = false;   // "enabled"
    float rateHz = 0.0f;    // "rate_hz"
    float depth = 0.0f;     // "depth"
    float feedback = 0.0f;  // "feedback"
    float mix = 0.0f;       // "mix"
  };
  struct Roll {
    bool enabled = false;   // "enabled"
    float periodMs = 0.0f;  // "period_ms"
    float mix = 0.0f;       // "mix"
  };
  struct Gater {
    bool enabled = false;    // "enabled"
    float rateHz = 0.0f;     // "rate_hz"
    float depth = 0.0f;      // "depth"
    float dutyCycle = 0.0f;  // "duty_cycle"
  };

  std::optional<Filter> filter;    // "filter"
  std::optional<Delay> delay;      // "delay"
  std::optional<Reverb> reverb;    // "reverb"
  std::optional<Flanger> flanger;  // "flanger"
  std::optional<Phaser> phaser;    // "phaser"
  std::optional<Roll> roll;        // "roll"
  std::optional<Gater> gater;      // "gater"
};

// One deck's stems; every key is required, lists taken as sent (any length).
struct StemDeckState {
  bool hasStems = false;           // "has_stems"
  bool enabled = false;            // "enabled"
  std::vector<std::string> names;  // "names", lane order
  std::vector<double> gains;       // "gains"
  std::vector<bool> kills;         // "kills"

  bool operator==(const StemDeckState&) const = default;
};

// Stems of decks A and B. A present deck that fails fails the whole record.
struct StemsState {
  std::optional<StemDeckState> deckA;  // "deck_a"
  std::optional<StemDeckState> deckB;  // "deck_b"

  bool operator==(const StemsState&) const = default;
};

// The session snapshot. Every member is lenient: a member that fails to read
// is absent, and the record itself fails only when the answer is not an
// object. "clips", "realtime_stats" and "error" are not read, so the answer
// given without an engine reads with every member absent.
struct SessionSnapshot {
  std::optional<DeckTransportSnapshot> deckA, deckB, deckC, deckD;  // "deck_a" .. "deck_d"
  std::optional<MixerParams> params;                                // "params"
  std::optional<FxState> effects;                                   // "effects"
  std::optional<StemsState> stems;                                  // "stems"
};

// One sampler slot as the core reports it.
struct ClipSlotSnapshot {
  std::int64_t index = 0;                // "index", 0..15
  bool loaded = false;                   // "loaded"
  std::optional<std::string> path;       // "path"
  std::optional<std::string> name;       // "name"
  std::int64_t colorIndex = 0;           // "color_index"
  float volume = 0.0f;                   // "volume", 0..1
  float pitchSemitones = 0.0f;           // "pitch_semitones", -12..12
  std::string mode;                      // "mode", engine name ("one_shot" ...)
  std::string state;                     // "state", "idle" when not playing
  float progress = 0.0f;                 // "progress", 0..1
  std::optional<std::uint64_t> frames;   // "frames"
  std::optional<double> bpm;             // "bpm"
  std::optional<std::string> loadError;  // "load_error"
};

// The whole sampler. Every member is lenient; the record fails only when the
// answer is not an object.
struct ClipsStateSnapshot {
  std::optional<std::string> quantize;                 // "quantize", engine name
  std::optional<float> busGain;                        // "bus_gain"
  std::optional<std::vector<ClipSlotSnapshot>> slots;  // "slots"
};

// Level meters (not JSON).
struct BusLevels {
  float rms = 0.0f;
  float peak = 0.0f;

  bool operator==(const BusLevels&) const = default;
};

struct VuLevels {
  BusLevels deckA;
  BusLevels deckB;
  BusLevels master;
  float masterLimiterGainReductionDB = 0.0f;

  bool operator==(const VuLevels&) const = default;
};

// One stored hot cue of a deck.
struct HotCueMark {
  std::int64_t slot = 0;         // "slot", 1..8 in the core
  double positionSeconds = 0.0;  // "position_seconds"
};

// The loop of one deck (the loop-state answer).
struct DeckLoopStateSnapshot {
  bool enabled = false;               // "enabled"
  std::optional<std::int64_t> beats;  // "beats"
  std::optional<double> startS;       // "start_s", seconds from the track start
  std::optional<double> endS;         // "end_s"

  bool operator==(const DeckLoopStateSnapshot&) const = default;
};

// How fast one deck moves and sounds (the motion answer). Equality is
// numeric, so a member holding not-a-number makes a motion unequal even to
// itself.
struct DeckMotion {
  double effectiveRate = 0.0;  // "effective_rate"
  double stretchRatio = 0.0;   // "stretch_ratio"
  bool keylock = false;        // "keylock"
  bool syncEnabled = false;    // "sync_enabled"
  double step = 0.0;           // "step"
  double audibleRate = 0.0;    // "audible_rate"

  bool operator==(const DeckMotion&) const = default;
};

// The overview waveform of the track on one deck.
struct WaveformData {
  std::vector<float> bins;            // "bins", one peak per bin
  std::uint32_t sampleRate = 0;       // "sample_rate", Hz
  std::uint64_t frames = 0;           // "frames", at sampleRate
  std::optional<double> bpm;          // "bpm"
  double firstBeatOffsetSeconds = 0;  // "first_beat_offset_seconds"
};

// One library track as the front end shows it; every member is optional.
struct Track {
  std::optional<std::int64_t> id;          // "id"
  std::optional<std::string> path;         // "path"
  std::optional<std::string> title;        // "title"
  std::optional<std::string> artist;       // "artist"
  std::optional<double> bpm;               // "bpm"
  std::optional<std::string> key;          // "key"
  std::optional<std::string> artworkPath;  // "artwork_path"
  std::optional<std::string> stemsModel;   // "stems_model"
  std::optional<std::int64_t> colorLabel;  // "color_label"

  bool operator==(const Track&) const = default;
};

// The analysis of one file by path.
struct PathAnalysis {
  std::optional<double> bpm;           // "bpm"
  std::optional<std::string> key;      // "key"
  std::optional<std::string> camelot;  // "camelot"
  std::optional<bool> persisted;       // "persisted"
  std::optional<bool> imported;        // "imported"
};

// The Camelot code of a musical key and its badge colour.
struct CamelotBadge {
  std::optional<std::string> camelot;  // "camelot"
  std::optional<std::string> color;    // "color"
};

// The wake-word detector's status, read key by key: a key that is missing or
// holds another JSON type gives the default shown. Numbers are read whatever
// their JSON form.
struct WakeWordState {
  bool enabled = false;                       // "enabled"
  bool running = false;                       // "running"
  bool suspended = false;                     // "suspended"
  double threshold = 0.85;                    // "threshold"
  std::optional<std::string> device;          // "device"
  std::uint64_t fireSeq = 0;                  // "fire_seq"
  std::optional<std::string> lastModel;       // "last_model"
  double lastScore = 0.0;                     // "last_score"
  std::string phase;                          // "phase"
  bool engineStt = false;                     // "engine_stt"
  std::uint64_t transcriptSeq = 0;            // "transcript_seq"
  std::optional<std::string> lastTranscript;  // "last_transcript"
  std::optional<std::string> error;           // "error"

  bool operator==(const WakeWordState&) const = default;
};

// Reads one record from JSON text (UTF-8); absent when the text is not JSON or
// the record does not read. Defined for DeckTransportSnapshot, DeckParams,
// MixerParams, FxState, StemDeckState, StemsState, SessionSnapshot,
// ClipSlotSnapshot, ClipsStateSnapshot, HotCueMark, WaveformData, Track,
// PathAnalysis, CamelotBadge, DeckLoopStateSnapshot and DeckMotion, and for
// std::vector of HotCueMark.
template <class Record>
std::optional<Record> decodeRecord(std::string_view jsonText);

// Writes one record as JSON text with its own keys in key order; a key
// whose optional member is absent is left out. Defined for
// DeckTransportSnapshot, DeckParams, MixerParams, FxState and its groups,
// StemDeckState, StemsState, HotCueMark, WaveformData, Track, PathAnalysis,
// CamelotBadge, DeckLoopStateSnapshot and DeckMotion.
template <class Record>
std::string encodeRecord(const Record& record);

// Reads the wake-word status from JSON text; every field at its default when
// the text is not a JSON object.
WakeWordState decodeWakeWordState(std::string_view jsonText);

}  // namespace torvex::facade

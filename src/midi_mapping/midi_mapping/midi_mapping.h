#pragma once

// Controller mappings: the records of a mapping file (a map, its bindings
// with their MIDI actions, the LED feedback and display sections), their
// TOML and JSON readers and writers, the lookup of the bindings a MIDI
// message triggers with the scaling of its value, the port-name score, and
// the web shell's learn manager and action dispatcher.
//
// Records are plain values. The readers and writers are pure functions;
// any thread. The learn manager and the dispatcher lock their own state.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace torvex::midi_mapping {

// ---- enumerations (declaration order is the order of the name lists) -----

enum class MidiEventType : std::uint8_t { NoteOn, NoteOff, ControlChange, PitchBend };
enum class DeckTarget : std::uint8_t { A, B, C, D, Focused };
enum class JogMode : std::uint8_t { Bend, Scratch, Hold };
enum class MappingCurve : std::uint8_t { Linear, Exponential, Logarithmic };
enum class StemsChannel : std::uint8_t { Vocals, Drums, Bass, Other, All };
enum class DisplayField : std::uint8_t {
  Bpm,
  Key,
  TimeElapsed,
  TimeRemaining,
  TrackTitle,
  TrackArtist,
  DeckName,
  BeatPhase
};

// The written (lower-case) names.
std::string_view name_of(MidiEventType v);
std::string_view name_of(DeckTarget v);
std::string_view name_of(JogMode v);
std::string_view name_of(MappingCurve v);
std::string_view name_of(StemsChannel v);
std::string_view name_of(DisplayField v);

// ---- MIDI actions ----------------------------------------------------------

enum class ActionType : std::uint8_t {
  PlayPause,
  Play,
  Pause,
  Stop,
  TriggerCue,
  SetCue,
  DeleteCue,
  SeekRelative,
  SeekAbsolute,
  SetVolume,
  SetCrossfader,
  SetEqLow,
  SetEqMid,
  SetEqHigh,
  SetReverb,
  SetDelay,
  SelectNextTrack,
  SelectPreviousTrack,
  LoadSelectedTrack,
  TapTempo,
  BpmNudgeUp,
  BpmNudgeDown,
  Sync,
  Keylock,
  SetRate,
  NudgeRate,
  Loop,
  SetGain,
  SetTrim,
  SetFilter,
  EqKill,
  Cue,
  HeadphoneCue,
  SetMasterVolume,
  ClipLaunch,
  ClipRelease,
  StemsVolume,
  StemsMute,
  StemsSolo,
  FxUnitEnable,
  FxUnitParam,
  FxUnitSelect,
  FxUnitMix,
  JogTouch,
  JogTurn,
  BrowseTurn,
  BrowsePush,
  WaveformZoom,
  LoopRoll,
  BeatJump,
  LoopMultiply,
};
inline constexpr std::size_t kActionTypeCount = 51;

// The variant name as written in files ("TriggerCue").
std::string_view name_of(ActionType v);

// What one binding does. `type` picks the variant; only the payload members
// of that variant carry meaning (the others keep their zero values, so that
// equal actions compare equal).
struct MidiAction {
  ActionType type = ActionType::PlayPause;
  std::uint8_t number = 0;                   // TriggerCue, SetCue, DeleteCue: hot-cue number
  std::uint8_t slot = 0;                     // ClipLaunch, ClipRelease: sampler slot
  std::uint8_t unit = 0;                     // FxUnit*: effects unit
  std::uint8_t param = 0;                    // FxUnitParam
  std::uint8_t preset = 0;                   // FxUnitSelect
  double amount = 0.0;                       // seconds, position, value, rate, delta (float), db or factor
  std::uint32_t beats = 0;                   // Loop, LoopRoll
  std::int32_t steps = 0;                    // BeatJump beats, BrowseTurn delta, WaveformZoom direction
  std::string band;                          // EqKill
  StemsChannel stem = StemsChannel::Vocals;  // Stems*
  JogMode mode = JogMode::Bend;              // JogTouch, JogTurn
  std::optional<bool> enabled;               // absent: toggle

  friend bool operator==(const MidiAction&, const MidiAction&) = default;
};

// ---- LED feedback and display records -------------------------------------

enum class LedSourceKind : std::uint8_t {
  Mapping,
  DeckPlay,
  DeckSync,
  DeckCue,
  DeckKeylock,
  HotCuePresent,
  FxUnitActive,
  StemMuted,
  LoopActive
};

struct LedSource {
  LedSourceKind kind = LedSourceKind::Mapping;
  std::uint64_t index = 0;                   // Mapping
  DeckTarget deck = DeckTarget::A;           // the deck sources, HotCuePresent
  std::uint8_t slot = 0;                     // HotCuePresent
  std::uint8_t unit = 0;                     // FxUnitActive
  StemsChannel stem = StemsChannel::Vocals;  // StemMuted

  friend bool operator==(const LedSource&, const LedSource&) = default;
};

enum class DisplayContentKind : std::uint8_t { Deck, Global };

struct DisplayContent {
  DisplayContentKind kind = DisplayContentKind::Deck;
  DeckTarget deck = DeckTarget::A;  // Deck only
  DisplayField field = DisplayField::Bpm;

  friend bool operator==(const DisplayContent&, const DisplayContent&) = default;
};

struct LedMapping {
  MidiEventType event_type = MidiEventType::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t note_or_cc = 0;
  LedSource source;
  std::uint8_t on_value = 127;
  std::uint8_t off_value = 0;

  friend bool operator==(const LedMapping&, const LedMapping&) = default;
};

struct DisplayMapping {
  std::optional<std::vector<std::uint8_t>> sysex_prefix;
  std::optional<std::array<std::uint8_t, 2>> nrpn_param;
  DisplayContent content;
  std::optional<std::uint8_t> max_chars;

  friend bool operator==(const DisplayMapping&, const DisplayMapping&) = default;
};

// ---- MIDI messages ----------------------------------------------------------

// One parsed channel message. `number` is the note or controller number,
// `value` the velocity or controller value; `bend` (-8192..8191) is the
// pitch-bend value.
struct MidiEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff, ControlChange, PitchBend };
  Kind kind = Kind::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  std::uint8_t value = 0;
  std::int16_t bend = 0;

  static MidiEvent note_on(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel);
  static MidiEvent note_off(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel);
  static MidiEvent control_change(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
  static MidiEvent pitch_bend(std::uint8_t channel, std::int16_t bend);

  friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// ---- mapping records -------------------------------------------------------

struct ValueMapping {
  std::uint8_t input_min = 0;
  std::uint8_t input_max = 127;
  double output_min = 0.0;
  double output_max = 1.0;
  MappingCurve curve = MappingCurve::Linear;

  friend bool operator==(const ValueMapping&, const ValueMapping&) = default;
};

struct DeviceMeta {
  std::vector<std::string> name_patterns;

  friend bool operator==(const DeviceMeta&, const DeviceMeta&) = default;
};

// Fields in the order of the file, except `enabled`, which sits beside the
// other fields the binding lookup compares.
struct MidiMapping {
  MidiEventType event_type = MidiEventType::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t note_or_cc = 0;
  bool enabled = true;
  MidiAction action;
  DeckTarget deck = DeckTarget::Focused;
  std::optional<ValueMapping> value_mapping;
  std::optional<std::uint8_t> shift_layer;
  std::optional<JogMode> jog_mode;
  std::optional<std::string> label;
  std::optional<std::string> comment;

  // The message's value through the value mapping; absent without one.
  std::optional<double> extract_value(const MidiEvent& event) const noexcept;

  friend bool operator==(const MidiMapping&, const MidiMapping&) = default;
};

struct MappingConfig {
  std::uint32_t version = 1;
  std::string device_name;
  std::optional<std::string> match_pattern;
  std::optional<std::string> author;
  std::optional<bool> tested;
  std::optional<std::string> source_url;
  std::optional<std::string> unsupported_reason;
  std::optional<DeviceMeta> device;
  std::vector<MidiMapping> mappings;
  std::vector<LedMapping> led_feedback;
  std::vector<DisplayMapping> display;

  // The bindings the message triggers, in file order. The pointers stay
  // valid while the record is not changed. The second form reuses the
  // caller's list (cleared first), so that the message path allocates
  // nothing once the list has grown.
  std::vector<const MidiMapping*> find_mappings(const MidiEvent& event) const;
  void find_mappings(const MidiEvent& event, std::vector<const MidiMapping*>& out) const;

  // Byte length of the longest name piece of the map that occurs in the
  // port name, case ignored; absent when none occurs.
  std::optional<std::size_t> match_specificity(std::string_view port_name) const;
  bool matches_device(std::string_view port_name) const { return match_specificity(port_name).has_value(); }

  friend bool operator==(const MappingConfig&, const MappingConfig&) = default;
};

// One triggered binding, ready to be carried out.
struct ResolvedAction {
  std::optional<double> value;
  MidiAction action;
  DeckTarget deck = DeckTarget::Focused;

  friend bool operator==(const ResolvedAction&, const ResolvedAction&) = default;
};

// find_mappings, then one ResolvedAction per binding in that order.
std::vector<ResolvedAction> resolve_event(const MappingConfig& config, const MidiEvent& event);

// ---- reading ---------------------------------------------------------------

// A byte range [begin, end) of the text read.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A failed read of a mapping file: the message, where it points in the
// file text, and the keys that led to it (outermost first).
struct TomlReadError {
  std::string message;
  std::optional<Span> span;
  std::vector<std::string> key_path;
  std::string text;

  // With a span, five lines: "TOML parse error at line L, column C", the
  // gutter, the line, the carets and the message; without one, the message
  // and, when there is a key path, "in `a.b`". Every line ends with "\n".
  std::string render() const;
};

// The whole text as one map.
foundation::Result<MappingConfig, TomlReadError> read_mapping_toml(std::string_view text);

// JSON text (keys in written order, repeated keys refused, errors ending in
// " at line L column C") and parsed JSON values (no positions).
foundation::Result<MappingConfig> read_mapping_json(std::string_view text);
foundation::Result<MappingConfig> read_mapping_json_value(const nlohmann::json& value);
foundation::Result<MidiAction> read_action_json(std::string_view text);
foundation::Result<MidiAction> read_action_json_value(const nlohmann::json& value);

// ---- writing ---------------------------------------------------------------

// TOML of a map: keys in declared order, absent optionals and empty LED and
// display lists left out.
std::string write_mapping_toml(const MappingConfig& config);
// Compact JSON of a map: absent optionals of the map and its bindings left
// out, an action's absent `enabled` and a display's absent fields as null,
// non-finite numbers as null.
std::string write_mapping_json(const MappingConfig& config);
// Compact JSON of one action, "type" first.
std::string write_action_json(const MidiAction& action);

// ---- text rules shared with the mapping file store -------------------------

// Full Unicode lower-casing (ICU); invalid UTF-8 is replaced first.
std::string lower_unicode(std::string_view text);
// Unicode letters and digits (Alphabetic or Numeric): the characters that
// name pieces and derived file names keep.
bool is_letter_or_digit(char32_t c);

// ---- MIDI learn (web shell) -------------------------------------------------

struct MidiLearnState {
  enum class Kind : std::uint8_t { Inactive, Listening, Captured };
  Kind kind = Kind::Inactive;
  std::string action_id;                             // Listening, Captured
  std::chrono::steady_clock::time_point started_at;  // Listening
  MidiEvent event;                                   // Captured

  friend bool operator==(const MidiLearnState&, const MidiLearnState&) = default;
};

class MidiLearnManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Time-out 5 s; the clock is the monotonic clock unless one is given.
  MidiLearnManager();
  explicit MidiLearnManager(Clock clock);

  void start_learn(std::string action_id);
  void cancel_learn();
  // True when the message was captured for the armed action.
  bool process_event(const MidiEvent& event);
  std::optional<std::pair<std::string, MidiEvent>> take_captured();
  MidiLearnState get_state() const;

  std::chrono::nanoseconds timeout() const { return timeout_; }

 private:
  struct Shared {
    std::mutex mutex;
    MidiLearnState state;
  };
  Clock clock_;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<Shared> shared_;
};

// The web shell's controller path: the active map, the learn manager, and
// "Would execute: " lines for what each triggered binding would do.
class MidiActionDispatcher {
 public:
  // Lines go to standard output unless another stream is given.
  MidiActionDispatcher();
  explicit MidiActionDispatcher(std::ostream& out, MidiLearnManager::Clock clock = {});

  std::optional<MappingConfig> get_config() const;
  void set_config(MappingConfig config);
  std::vector<MidiAction> process_event(const MidiEvent& event);
  std::vector<ResolvedAction> resolve_event(const MidiEvent& event);

  const std::shared_ptr<MidiLearnManager>& learn_manager() const { return learn_; }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::optional<MappingConfig> config;
  };
  std::ostream* out_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<MidiLearnManager> learn_;
};

// The dispatcher's line for one binding, without the line feed; empty when
// the variant prints nothing.
std::string would_execute_line(const MidiAction& action, std::optional<double> value);

}  // namespace torvex::midi_mapping

#pragma once

// The front end's own state of one sampler slot (pad), the two small
// vocabularies of slot settings, the slot colour palette and the rule by
// which a slot the core reports becomes a slot state.

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/records.h"

namespace torvex::models {

using facade::ClipSlotSnapshot;
using facade::ClipsStateSnapshot;

inline constexpr int kClipSlotCount = 16;

// How a pad plays. The raw value is its identity in the front end, the
// engine name what the core reads and writes.
enum class ClipPlayMode { oneShot, toggleLoop, hold };
inline constexpr std::array<ClipPlayMode, 3> kAllClipPlayModes = {ClipPlayMode::oneShot, ClipPlayMode::toggleLoop,
                                                                  ClipPlayMode::hold};
std::string_view rawValue(ClipPlayMode mode);      // "oneShot", "toggleLoop", "hold"
std::string_view engineName(ClipPlayMode mode);    // "one_shot", "toggle_loop", "hold"
std::string_view displayLabel(ClipPlayMode mode);  // "1-SHOT", "LOOP", "HOLD"
std::optional<ClipPlayMode> clipPlayModeFromRaw(std::string_view raw);
std::optional<ClipPlayMode> clipPlayModeFromEngine(std::string_view name);

// The grid launches start on; raw value and engine name are the same text.
enum class ClipQuantize { off, beat, bar, phrase };
inline constexpr std::array<ClipQuantize, 4> kAllClipQuantizes = {ClipQuantize::off, ClipQuantize::beat,
                                                                  ClipQuantize::bar, ClipQuantize::phrase};
std::string_view rawValue(ClipQuantize quantize);  // "off", "beat", "bar", "phrase"
std::string displayLabel(ClipQuantize quantize);   // "OFF", "BEAT", "BAR", "PHRASE"
// Case-sensitive: "BEAT" gives none.
std::optional<ClipQuantize> clipQuantizeFromRaw(std::string_view raw);

// The eight slot colours. Entries 0-3 are the accent, accentB, good and warn
// of the palette current when the table is first used; the table is never
// rebuilt.
struct ClipColors {
  static const std::array<QColor, 8>& palette();
  // Entry ((i mod 8) + 8) mod 8: indices wrap both ways.
  static QColor color(std::int64_t index);
};

struct ClipSlotState {
  std::int64_t index = 0;
  std::optional<std::string> name;
  std::int64_t colorIndex = 0;  // not reduced; the palette wraps it
  double volume = 0.8;
  double pitchSemitones = 0.0;
  ClipPlayMode mode = ClipPlayMode::oneShot;
  bool isLoaded = false;
  bool isPlaying = false;
  double progress = 0.0;
  std::optional<std::string> loadError;

  // Slot n as a fresh sampler shows it.
  static ClipSlotState initial(std::int64_t n);
};

// The editing keys of slot i: "clips.<i>.name", ".volume", ".pitch".
std::string clipNameKey(std::int64_t slot);
std::string clipVolumeKey(std::int64_t slot);
std::string clipPitchKey(std::int64_t slot);
inline constexpr std::string_view kClipsBusKey = "clips.bus";

// The slot state after adopting a reported slot into `current`, shielding
// the members whose editing key (of current.index) is held. Values are taken
// as reported; path, frames and bpm are not kept.
ClipSlotState adoptSlot(const ClipSlotState& current, const ClipSlotSnapshot& snapshot,
                        const std::set<std::string>& editing);

}  // namespace torvex::models

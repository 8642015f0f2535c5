/*
 * Holds the text forms of the sampler's play modes and quantize grids, the slot colours, and the
 * step that merges a slot reported by the core into the front end's state. The parsers walk the
 * list of all values and compare against the forward mapping, so each spelling stands in one
 * switch only. Merging uses the engine-name parser for the mode and the slot's editing keys to
 * leave alone what the user is changing.
 */
#include "perform/clip_slot.h"

#include <algorithm>
#include <cctype>

#include "shell/theme.h"

namespace torvex::models {

std::string_view rawValue(ClipPlayMode mode) {
  switch (mode) {
    case ClipPlayMode::oneShot:
      return "oneShot";
    case ClipPlayMode::toggleLoop:
      return "toggleLoop";
    case ClipPlayMode::hold:
      return "hold";
  }
  // Reached only by a value outside the enumerators, for instance from a cast; one-shot is also
  // the default mode of a slot state.
  return "oneShot";
}

// Not interchangeable with the raw value: "toggle_loop" is found by clipPlayModeFromEngine but
// gives none from clipPlayModeFromRaw.
std::string_view engineName(ClipPlayMode mode) {
  switch (mode) {
    case ClipPlayMode::oneShot:
      return "one_shot";
    case ClipPlayMode::toggleLoop:
      return "toggle_loop";
    case ClipPlayMode::hold:
      return "hold";
  }
  return "one_shot";
}

std::string_view displayLabel(ClipPlayMode mode) {
  switch (mode) {
    case ClipPlayMode::oneShot:
      return "1-SHOT";
    case ClipPlayMode::toggleLoop:
      return "LOOP";
    case ClipPlayMode::hold:
      return "HOLD";
  }
  return "1-SHOT";
}

std::optional<ClipPlayMode> clipPlayModeFromRaw(std::string_view raw) {
  // A mode missing from kAllClipPlayModes could be written out but not read back.
  for (ClipPlayMode m : kAllClipPlayModes) {
    if (rawValue(m) == raw) return m;
  }
  return std::nullopt;
}

std::optional<ClipPlayMode> clipPlayModeFromEngine(std::string_view name) {
  for (ClipPlayMode m : kAllClipPlayModes) {
    if (engineName(m) == name) return m;
  }
  return std::nullopt;
}

std::string_view rawValue(ClipQuantize quantize) {
  switch (quantize) {
    case ClipQuantize::off:
      return "off";
    case ClipQuantize::beat:
      return "beat";
    case ClipQuantize::bar:
      return "bar";
    case ClipQuantize::phrase:
      return "phrase";
  }
  return "off";
}

std::string displayLabel(ClipQuantize quantize) {
  std::string out(rawValue(quantize));
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return out;
}

std::optional<ClipQuantize> clipQuantizeFromRaw(std::string_view raw) {
  for (ClipQuantize q : kAllClipQuantizes) {
    if (rawValue(q) == raw) return q;
  }
  return std::nullopt;
}

const std::array<QColor, 8>& ClipColors::palette() {
  // Built on the first call, so the theme must be set before then. The returned reference stays
  // valid until the program ends.
  static const std::array<QColor, 8> table = [] {
    const ThemePalette& p = Theme::processCurrent();
    return std::array<QColor, 8>{p.accent,
                                 p.accentB,
                                 p.good,
                                 p.warn,
                                 QColor::fromRgbF(0.95f, 0.36f, 0.42f),
                                 QColor::fromRgbF(0.96f, 0.48f, 0.78f),
                                 QColor::fromRgbF(0.94f, 0.84f, 0.35f),
                                 QColor::fromRgbF(0.38f, 0.55f, 0.96f)};
  }();
  return table;
}

QColor ClipColors::color(std::int64_t index) {
  // The C++ remainder keeps the sign, hence the second step: -3 % 8 is -3, plus 8 is 5, entry 5.
  // For 11 the remainder 3 becomes 11 and then 3 again.
  const auto entry = ((index % 8) + 8) % 8;
  return palette()[static_cast<std::size_t>(entry)];
}

ClipSlotState ClipSlotState::initial(std::int64_t n) {
  ClipSlotState s;
  s.index = n;
  // Neighbouring pads start with different colours and the second eight repeat the first: slot 10
  // gets colour 2, while its index stays 10.
  s.colorIndex = ((n % 8) + 8) % 8;
  return s;
}

// Whoever marks a slot as being edited must use these same builders, as adoptSlot compares the
// full text.
std::string clipNameKey(std::int64_t slot) { return "clips." + std::to_string(slot) + ".name"; }
std::string clipVolumeKey(std::int64_t slot) { return "clips." + std::to_string(slot) + ".volume"; }
std::string clipPitchKey(std::int64_t slot) { return "clips." + std::to_string(slot) + ".pitch"; }

ClipSlotState adoptSlot(const ClipSlotState& current, const ClipSlotSnapshot& snapshot,
                        const std::set<std::string>& editing) {
  // Starting from the current state keeps the index and each value that is shielded below.
  ClipSlotState s = current;
  const std::int64_t i = current.index;
  if (editing.count(clipNameKey(i)) == 0) s.name = snapshot.name;
  // Not shielded: the reported colour is taken even during an edit.
  s.colorIndex = snapshot.colorIndex;
  if (editing.count(clipVolumeKey(i)) == 0) s.volume = static_cast<double>(snapshot.volume);
  if (editing.count(clipPitchKey(i)) == 0) s.pitchSemitones = static_cast<double>(snapshot.pitchSemitones);
  // A mode name that is not known keeps the slot's present mode instead of falling back to
  // one-shot.
  if (const auto mode = clipPlayModeFromEngine(snapshot.mode)) s.mode = *mode;
  s.isLoaded = snapshot.loaded;
  // Any state word other than "idle" counts as playing.
  s.isPlaying = snapshot.state != "idle";
  s.progress = static_cast<double>(snapshot.progress);
  // Replaced on each adoption, so an old error does not outlast the core's report of it.
  s.loadError = snapshot.loadError;
  return s;
}

}  // namespace torvex::models

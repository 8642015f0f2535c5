/*
 * Describes the tool parameter records as constant tables that tie a JSON key to a struct member,
 * with its help text and, for some numbers, its bounds. Each record_info builds its table and a
 * RecordInfo once, as static constants, and returns a reference to the latter through the shared
 * helper registry_record. The enum tables at the end supply the words and texts for choices such
 * as loop length or clip mode. Nothing here changes at run time, so no order of calls is needed.
 */
#include "mcp/records.h"

#include <array>

namespace torvex::mcp {

namespace {

// Shared by the two records whose help text offers all four decks; the next constant serves the
// five that name only a and b.
constexpr std::string_view kAnyDeck = "Deck identifier. Use `a`, `b`, `c`, or `d`.";
constexpr std::string_view kDeckAOrB = "Deck identifier. Use `a` or `b`.";
// The range in this text repeats the {0, 15} bounds given in the three clip records that use it,
// so change them together.
constexpr std::string_view kClipSlot = "Sampler clip slot index, 0-15.";

// Indexed by the numeric value of LoopBeats, so the order must match the enumerators and the word
// list in EnumTraits<mcp::LoopBeats>.
constexpr std::array<double, 6> kLoopBeatCounts{1.0, 2.0, 4.0, 8.0, 16.0, 32.0};

// The records of this module publish no "default" in their schemas.
template <class R, std::size_t N>
constexpr kit::RecordInfo registry_record(std::string_view name, const std::array<kit::FieldInfo, N>& fields) {
  // R must be named by the caller because no argument reveals it, while N is deduced from the
  // table. Building a record through here rather than with kit::record directly keeps the defaults
  // setting the same for all of them.
  return kit::record<R>(name, fields, kit::SchemaDefaults::Omitted);
}

}  // namespace

double count(LoopBeats beats) noexcept {
  // The remainder keeps the index inside the table for any value: 3 gives 8.0, and an out-of-range
  // 6 wraps round to 1.0.
  return kLoopBeatCounts[static_cast<std::size_t>(beats) % kLoopBeatCounts.size()];
}

// The static storage is needed because a reference to info is returned. The array's element type
// and length come from its entries, so a new key needs only a new line; the other records with
// keys follow the same pattern.
const kit::RecordInfo& DeckParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckParams::deck>("deck", kAnyDeck),
  };
  static constexpr auto info = registry_record<DeckParams>("DeckParams", fields);
  return info;
}

// autoplay may be left out of the call, unlike deck and path. The published schema does not show
// the value then used, since registry_record omits defaults.
const kit::RecordInfo& DeckPathParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckPathParams::deck>("deck", kAnyDeck),
      kit::required_key<&DeckPathParams::path>("path", "Path to a local audio file."),
      kit::defaulted_key<&DeckPathParams::autoplay>("autoplay", "When true, start playback after the track loads."),
  };
  static constexpr auto info = registry_record<DeckPathParams>("DeckPathParams", fields);
  return info;
}

// The string is the key callers send, positionSeconds, while the template argument names the C++
// member; renaming one does not rename the other. The table sets no bounds on the position, so it
// does not compare it with the track's length.
const kit::RecordInfo& DeckSeekParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckSeekParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckSeekParams::position_seconds>("positionSeconds",
                                                           "Position in seconds from the start of the track."),
  };
  static constexpr auto info = registry_record<DeckSeekParams>("DeckSeekParams", fields);
  return info;
}

// The bounds are wider than the default tempo range in the text. A rate of 1.2 lies within 0.5 to
// 1.5, yet a deck at ±8% would hold it to 1.08, and that second limit is not applied by this
// table.
const kit::RecordInfo& DeckRateParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckRateParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckRateParams::rate>("rate",
                                               "Playback rate ratio, where 1.0 is normal speed. Clamped to the\n"
                                               "deck's tempo range (default ±8%).",
                                               {0.5, 1.5}),
  };
  static constexpr auto info = registry_record<DeckRateParams>("DeckRateParams", fields);
  return info;
}

// The help text stays general because the record holds only a deck and a flag, and does not say
// which feature is switched.
const kit::RecordInfo& DeckEnabledParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckEnabledParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckEnabledParams::enabled>("enabled", "Whether the feature should be enabled."),
  };
  static constexpr auto info = registry_record<DeckEnabledParams>("DeckEnabledParams", fields);
  return info;
}

// beats is optional because switching a loop off does not need it: {"deck": "a", "enabled": false}
// is complete. That it is needed when enabled is true depends on two keys at once, which this
// table states only in its text, so the code that engages the loop must deal with a missing value.
const kit::RecordInfo& DeckLoopParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckLoopParams::deck>("deck", kDeckAOrB),
      kit::optional_key<&DeckLoopParams::beats>(
          "beats",
          "Loop length in musical beats (\"1\", \"2\", \"4\", \"8\", \"16\", \"32\") at the\n"
          "track's BPM. The loop start snaps to the previous beatgrid boundary\n"
          "from the current position. Required when enabling."),
      kit::required_key<&DeckLoopParams::enabled>("enabled",
                                                  "true engages a beat-aligned loop at the current position; false\n"
                                                  "disengages any active loop. The deck must have a loaded, analyzed\n"
                                                  "track (known BPM) to engage."),
  };
  static constexpr auto info = registry_record<DeckLoopParams>("DeckLoopParams", fields);
  return info;
}

// Slots count from 1 here, while the clip records count from 0, so take care when turning this
// number into an array index.
const kit::RecordInfo& DeckHotCueParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&DeckHotCueParams::deck>("deck", kDeckAOrB),
      kit::required_key<&DeckHotCueParams::slot>("slot", "Hot-cue slot number, 1 through 8.", {1, 8}),
      kit::required_key<&DeckHotCueParams::action>("action", "What to do with the slot: set, jump, or clear."),
  };
  static constexpr auto info = registry_record<DeckHotCueParams>("DeckHotCueParams", fields);
  return info;
}

// This range differs from that of McpRegistry::set_mixer_value, which clamps to -1.0 to 1.0 and
// does not convert. Keep the two scales apart when passing a position on.
const kit::RecordInfo& MixerCrossfaderParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerCrossfaderParams::position>("position", "Crossfader position from 0.0 to 1.0.",
                                                          {0.0, 1.0}),
  };
  static constexpr auto info = registry_record<MixerCrossfaderParams>("MixerCrossfaderParams", fields);
  return info;
}

// The bounds equal the clamp in the "volume" branch of McpRegistry::set_deck_mixer_param. The deck
// key is given no help text.
const kit::RecordInfo& MixerDeckVolumeParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerDeckVolumeParams::deck>("deck"),
      kit::required_key<&MixerDeckVolumeParams::volume>("volume", "Linear deck volume from 0.0 to 1.0.", {0.0, 1.0}),
  };
  static constexpr auto info = registry_record<MixerDeckVolumeParams>("MixerDeckVolumeParams", fields);
  return info;
}

// Same limits as the "gain_db" branch of set_deck_mixer_param. Widening them here alone would have
// no effect on that path: a gain of 15 would still be cut to 12.
const kit::RecordInfo& MixerDeckGainParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerDeckGainParams::deck>("deck"),
      kit::required_key<&MixerDeckGainParams::gain_db>("gainDb", "Gain in dB, -96.0 to +12.0.", {-96.0, 12.0}),
  };
  static constexpr auto info = registry_record<MixerDeckGainParams>("MixerDeckGainParams", fields);
  return info;
}

// Trim is held to 12 dB either way, as in the "trim_db" branch of set_deck_mixer_param, while gain
// reaches down to -96.
const kit::RecordInfo& MixerDeckTrimParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerDeckTrimParams::deck>("deck"),
      kit::required_key<&MixerDeckTrimParams::trim_db>("trimDb", "Trim in dB, -12.0 to +12.0.", {-12.0, 12.0}),
  };
  static constexpr auto info = registry_record<MixerDeckTrimParams>("MixerDeckTrimParams", fields);
  return info;
}

// Both keys are required, so a call states the wanted cue state outright rather than toggling the
// present one.
const kit::RecordInfo& MixerDeckCueParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerDeckCueParams::deck>("deck"),
      kit::required_key<&MixerDeckCueParams::enabled>("enabled",
                                                      "Whether the deck is routed to the headphone cue bus."),
  };
  static constexpr auto info = registry_record<MixerDeckCueParams>("MixerDeckCueParams", fields);
  return info;
}

// Uses the same key, "volume", as MixerDeckVolumeParams but has no deck, so the two records are
// not interchangeable.
const kit::RecordInfo& MixerMasterVolumeParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&MixerMasterVolumeParams::volume>(
          "volume",
          "Master output volume from 0.0 (silence) to 1.0 (full). Applies to the\n"
          "LIVE engine immediately.",
          {0.0, 1.0}),
  };
  static constexpr auto info = registry_record<MixerMasterVolumeParams>("MixerMasterVolumeParams", fields);
  return info;
}

// Both ends of the slot range count, which gives sixteen slots, 0 to 15.
const kit::RecordInfo& ClipLoadParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&ClipLoadParams::slot>("slot", kClipSlot, {0, 15}),
      kit::required_key<&ClipLoadParams::path>(
          "path", "Path to a local audio file (decoded and resampled to the engine rate)."),
  };
  static constexpr auto info = registry_record<ClipLoadParams>("ClipLoadParams", fields);
  return info;
}

// Keep the slot bounds equal to those of ClipLoadParams, or a clip could be loaded into a slot
// that this record refuses.
const kit::RecordInfo& ClipSlotOnlyParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&ClipSlotOnlyParams::slot>("slot", kClipSlot, {0, 15}),
  };
  static constexpr auto info = registry_record<ClipSlotOnlyParams>("ClipSlotOnlyParams", fields);
  return info;
}

// Only slot is required, so one call can carry a single setting. An absent key and an empty value
// differ: {"slot": 3, "name": ""} asks for the name to be cleared, while {"slot": 3} says nothing
// about it.
const kit::RecordInfo& ClipsSetParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&ClipsSetParams::slot>("slot", kClipSlot, {0, 15}),
      kit::optional_key<&ClipsSetParams::volume>(
          "volume", "Slot volume, 0.0-1.0 (engine clamps). Applies live to a playing clip.", {0.0, 1.0}),
      kit::optional_key<&ClipsSetParams::pitch_semitones>(
          "pitchSemitones", "Pitch in semitones, -12 to +12 (varispeed; engine clamps).", {-12.0, 12.0}),
      kit::optional_key<&ClipsSetParams::mode>("mode", "Play mode: one_shot, toggle_loop, or hold."),
      kit::optional_key<&ClipsSetParams::name>("name", "Display name; an empty (or whitespace) string clears it."),
      kit::optional_key<&ClipsSetParams::color_index>("colorIndex", "Pad color index, 0-7 (the UI's fixed palette).",
                                                      {0, 7}),
  };
  static constexpr auto info = registry_record<ClipsSetParams>("ClipsSetParams", fields);
  return info;
}

// This mode is the global launch setting and takes other words than the play mode in
// ClipsSetParams. The words in the text repeat those of EnumTraits<mcp::ClipQuantizeParam> and
// must be kept in step by hand.
const kit::RecordInfo& ClipsQuantizeParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&ClipsQuantizeParams::mode>("mode", "Global launch quantization: off, beat, bar, or phrase."),
  };
  static constexpr auto info = registry_record<ClipsQuantizeParams>("ClipsQuantizeParams", fields);
  return info;
}

// No bounds are set on the query here, so handling an empty one is left to the code that searches.
const kit::RecordInfo& LibrarySearchParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&LibrarySearchParams::query>("query",
                                                     "Search query string used by the library full-text index."),
  };
  static constexpr auto info = registry_record<LibrarySearchParams>("LibrarySearchParams", fields);
  return info;
}

// The table gives no range for the id; whether a track with that number exists can only be found
// out by looking it up.
const kit::RecordInfo& AnalysisTrackParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&AnalysisTrackParams::track_id>("trackId", "Numeric track id from the database."),
  };
  static constexpr auto info = registry_record<AnalysisTrackParams>("AnalysisTrackParams", fields);
  return info;
}

// The only key may be left out, so an empty object is a complete set of options.
const kit::RecordInfo& ReadOptions::record_info() {
  static constexpr std::array fields{
      kit::defaulted_key<&ReadOptions::include_debug>("includeDebug",
                                                      "When true, include additional debug details in the response."),
  };
  static constexpr auto info = registry_record<ReadOptions>("ReadOptions", fields);
  return info;
}

// These keys carry no help text, so callers have only the names to go by. {"name": "Warmup"} is
// enough; description may be absent.
const kit::RecordInfo& PlaylistCreateParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PlaylistCreateParams::name>("name"),
      kit::optional_key<&PlaylistCreateParams::description>("description"),
  };
  static constexpr auto info = registry_record<PlaylistCreateParams>("PlaylistCreateParams", fields);
  return info;
}

// Both keys are required: id picks the playlist and name is the new name.
const kit::RecordInfo& PlaylistRenameParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PlaylistRenameParams::id>("id"),
      kit::required_key<&PlaylistRenameParams::name>("name"),
  };
  static constexpr auto info = registry_record<PlaylistRenameParams>("PlaylistRenameParams", fields);
  return info;
}

const kit::RecordInfo& PlaylistDeleteParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&PlaylistDeleteParams::id>("id"),
  };
  static constexpr auto info = registry_record<PlaylistDeleteParams>("PlaylistDeleteParams", fields);
  return info;
}

// outputPath must be given, while sampleRate may be absent. The table sets no limits on the rate,
// so the code that uses it must cope with both a missing and an odd value.
const kit::RecordInfo& RecordingStartParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&RecordingStartParams::output_path>("outputPath"),
      kit::optional_key<&RecordingStartParams::sample_rate>("sampleRate"),
  };
  static constexpr auto info = registry_record<RecordingStartParams>("RecordingStartParams", fields);
  return info;
}

const kit::RecordInfo& RecordingStopParams::record_info() {
  // The type is written out because an empty list gives the compiler nothing to deduce the element
  // type and length from.
  static constexpr std::array<kit::FieldInfo, 0> fields{};
  static constexpr auto info = registry_record<RecordingStopParams>("RecordingStopParams", fields);
  return info;
}

// The table does not list the permitted setting names, so an unknown key is not caught at this
// point.
const kit::RecordInfo& SettingsSetParams::record_info() {
  static constexpr std::array fields{
      kit::required_key<&SettingsSetParams::key>("key"),
      kit::required_key<&SettingsSetParams::value>("value"),
  };
  static constexpr auto info = registry_record<SettingsSetParams>("SettingsSetParams", fields);
  return info;
}

}  // namespace torvex::mcp

namespace torvex::mcp_params::kit {

const EnumInfo& EnumTraits<mcp::LoopBeats>::info() {
  // The entries hold no enumerator, so position alone ties a word to its value; insert or reorder
  // only together with the enum and kLoopBeatCounts. The words are strings, so a caller sends "8",
  // not the number 8.
  static constexpr std::array<EnumValue, 6> values{{{"1"}, {"2"}, {"4"}, {"8"}, {"16"}, {"32"}}};
  static constexpr EnumInfo info{"LoopBeats", "Musical loop length in beats at the track's beatgrid tempo.", values};
  return info;
}

// The order must follow the enumerators, as for LoopBeats. The enum itself has an empty
// description, so the meaning is carried by the texts of the three words.
const EnumInfo& EnumTraits<mcp::HotCueAction>::info() {
  static constexpr std::array<EnumValue, 3> values{{
      {"set", "Store the current playback position into the slot."},
      {"jump",
       "Jump playback to the slot's stored position (sample-accurate, with the\n"
       "engine's 5 ms micro-fade). Errors if the slot is empty."},
      {"clear", "Clear the slot."},
  }};
  static constexpr EnumInfo info{"HotCueAction", "", values};
  return info;
}

// The words must stay equal to the engine's serialized names, so renaming one here alone would
// break the match. The texts can be reworded freely.
const EnumInfo& EnumTraits<mcp::ClipModeParam>::info() {
  static constexpr std::array<EnumValue, 3> values{{
      {"one_shot", "Fire → play to the natural end; re-fire retriggers from 0."},
      {"toggle_loop", "Fire → loop seamlessly until fired again (second press stops)."},
      {"hold", "Play while held; release (MIDI note-off) stops with a fade."},
  }};
  static constexpr EnumInfo info{"ClipModeParam", "Sampler clip play mode (the engine's serialized names).", values};
  return info;
}

// The lengths build on one another: a bar is 4 beats and a phrase is 16 beats, or four bars. As
// with ClipModeParam, the words must match the engine's names.
const EnumInfo& EnumTraits<mcp::ClipQuantizeParam>::info() {
  static constexpr std::array<EnumValue, 4> values{{
      {"off", "Launches fire instantly."},
      {"beat", "Arm to the reference deck's next beat."},
      {"bar", "Next bar (4 beats)."},
      {"phrase", "Next phrase (16 beats)."},
  }};
  static constexpr EnumInfo info{"ClipQuantizeParam",
                                 "Global clip launch quantization (the engine's serialized names).", values};
  return info;
}

}  // namespace torvex::mcp_params::kit

#pragma once

// The argument records of the registry's deck, mixer, sampler, library,
// analysis, read-option, playlist, recording and settings tools, with their
// enumerations. Made of the descriptor kit of mcp_params: each has its
// strict reader (deserialize), its schema (schema_object) and its writer.
// Limits in the schemas are advisory; the validators and the engine apply
// them.

#include <cstdint>
#include <optional>
#include <string>

#include "mcp_params/deck_params.h"
#include "mcp_params/record_reader.h"

namespace torvex::mcp {

namespace kit = mcp_params::kit;

using mcp_params::ConfirmRequired;
using mcp_params::deserialize;
using mcp_params::to_json;
// The deck letter of every tool record: "a" .. "d", exact, lower case.
using DeckId = mcp_params::DeckId;

// A loop length in beats, as the strings "1" .. "32".
enum class LoopBeats : std::uint8_t { One, Two, Four, Eight, Sixteen, ThirtyTwo };
// What to do with a hot-cue slot.
enum class HotCueAction : std::uint8_t { Set, Jump, Clear };
// A sampler slot's play mode, in the engine's own names.
enum class ClipModeParam : std::uint8_t { OneShot, ToggleLoop, Hold };
// The sampler's launch quantization, in the engine's own names.
enum class ClipQuantizeParam : std::uint8_t { Off, Beat, Bar, Phrase };

// The loop length in beats: 1.0, 2.0 ... 32.0.
double count(LoopBeats beats) noexcept;

// ---- deck records ---------------------------------------------------------

// deck_state, deck_loop_state, deck_hot_cues, deck_play, deck_pause, deck_stop.
struct DeckParams {
  DeckId deck = DeckId::A;

  bool operator==(const DeckParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_load; playback starts after the load unless autoplay is false.
struct DeckPathParams {
  DeckId deck = DeckId::A;
  std::string path;
  bool autoplay = true;

  bool operator==(const DeckPathParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_seek.
struct DeckSeekParams {
  DeckId deck = DeckId::A;
  double position_seconds = 0.0;

  bool operator==(const DeckSeekParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_rate.
struct DeckRateParams {
  DeckId deck = DeckId::A;
  double rate = 0.0;

  bool operator==(const DeckRateParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_keylock and deck_sync.
struct DeckEnabledParams {
  DeckId deck = DeckId::A;
  bool enabled = false;

  bool operator==(const DeckEnabledParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_loop; engaging wants a length, which the validator checks.
struct DeckLoopParams {
  DeckId deck = DeckId::A;
  std::optional<LoopBeats> beats;
  bool enabled = false;

  bool operator==(const DeckLoopParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// deck_hot_cue.
struct DeckHotCueParams {
  DeckId deck = DeckId::A;
  std::uint8_t slot = 0;
  HotCueAction action = HotCueAction::Set;

  bool operator==(const DeckHotCueParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// ---- mixer records --------------------------------------------------------

// mixer_crossfader.
struct MixerCrossfaderParams {
  double position = 0.0;

  bool operator==(const MixerCrossfaderParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_deck_volume.
struct MixerDeckVolumeParams {
  DeckId deck = DeckId::A;
  double volume = 0.0;

  bool operator==(const MixerDeckVolumeParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_deck_gain.
struct MixerDeckGainParams {
  DeckId deck = DeckId::A;
  double gain_db = 0.0;

  bool operator==(const MixerDeckGainParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_deck_trim.
struct MixerDeckTrimParams {
  DeckId deck = DeckId::A;
  double trim_db = 0.0;

  bool operator==(const MixerDeckTrimParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_headphone_cue.
struct MixerDeckCueParams {
  DeckId deck = DeckId::A;
  bool enabled = false;

  bool operator==(const MixerDeckCueParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// mixer_master_volume.
struct MixerMasterVolumeParams {
  double volume = 0.0;

  bool operator==(const MixerMasterVolumeParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// ---- sampler records (slots 0 .. 15) ----------------------------------------

// clip_load.
struct ClipLoadParams {
  std::uint8_t slot = 0;
  std::string path;

  bool operator==(const ClipLoadParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// clip_launch, clip_stop, clip_clear.
struct ClipSlotOnlyParams {
  std::uint8_t slot = 0;

  bool operator==(const ClipSlotOnlyParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// clips_set; a setting without a value is left as it is.
struct ClipsSetParams {
  std::uint8_t slot = 0;
  std::optional<double> volume;
  std::optional<double> pitch_semitones;
  std::optional<ClipModeParam> mode;
  std::optional<std::string> name;
  std::optional<std::uint8_t> color_index;

  bool operator==(const ClipsSetParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// clips_quantize.
struct ClipsQuantizeParams {
  ClipQuantizeParam mode = ClipQuantizeParam::Off;

  bool operator==(const ClipsQuantizeParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// ---- library, analysis and read options -------------------------------------

// library_search.
struct LibrarySearchParams {
  std::string query;

  bool operator==(const LibrarySearchParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// analysis_track.
struct AnalysisTrackParams {
  std::int64_t track_id = 0;

  bool operator==(const AnalysisTrackParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// Every tool that takes no argument of its own.
struct ReadOptions {
  bool include_debug = false;

  bool operator==(const ReadOptions&) const = default;
  static const kit::RecordInfo& record_info();
};

// ---- manage records (confirm required) --------------------------------------

// playlist_create.
struct PlaylistCreateParams : ConfirmRequired {
  std::string name;
  std::optional<std::string> description;

  bool operator==(const PlaylistCreateParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// playlist_rename.
struct PlaylistRenameParams : ConfirmRequired {
  std::int64_t id = 0;
  std::string name;

  bool operator==(const PlaylistRenameParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// playlist_delete.
struct PlaylistDeleteParams : ConfirmRequired {
  std::int64_t id = 0;

  bool operator==(const PlaylistDeleteParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// recording_start.
struct RecordingStartParams : ConfirmRequired {
  std::string output_path;
  std::optional<std::uint32_t> sample_rate;

  bool operator==(const RecordingStartParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// recording_stop and recording_cancel: the confirm flag alone.
struct RecordingStopParams : ConfirmRequired {
  bool operator==(const RecordingStopParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// settings_set: the value is text, not any JSON value.
struct SettingsSetParams : ConfirmRequired {
  std::string key;
  std::string value;

  bool operator==(const SettingsSetParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp

namespace torvex::mcp_params::kit {

template <>
struct EnumTraits<mcp::LoopBeats> {
  static const EnumInfo& info();
};
template <>
struct EnumTraits<mcp::HotCueAction> {
  static const EnumInfo& info();
};
template <>
struct EnumTraits<mcp::ClipModeParam> {
  static const EnumInfo& info();
};
template <>
struct EnumTraits<mcp::ClipQuantizeParam> {
  static const EnumInfo& info();
};

}  // namespace torvex::mcp_params::kit

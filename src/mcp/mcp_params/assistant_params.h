#pragma once

// The argument records of the tools that drive MIDI learn and pin a map to
// a port, speak a line over the mix and report on it, and start the
// autopilot, with their enumerations; and the announcer's options built from
// the announce tool's record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_params/record_reader.h"

namespace torvex::mcp_params {

// The verbs of a MIDI-learn session.
enum class MidiLearnMode : std::uint8_t { Start, Next, Assign, Stop, Status };
// The autopilot's energy arcs, in the autopilot's order.
enum class EnergyArcParam : std::uint8_t { Warmup, Peak, Cruise };
// The autopilot's announcement cadences, in the autopilot's order.
enum class AnnounceStyleParam : std::uint8_t { Every, Every3rd, Hourly };

template <>
struct kit::EnumTraits<MidiLearnMode> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<EnergyArcParam> {
  static const EnumInfo& info();
};
template <>
struct kit::EnumTraits<AnnounceStyleParam> {
  static const EnumInfo& info();
};

// midi_learn: one verb; the other keys matter only to the verbs their
// descriptions name.
struct MidiLearnParams {
  MidiLearnMode mode = MidiLearnMode::Start;
  std::optional<std::string> device;
  std::optional<std::uint64_t> wait_ms;
  std::optional<nlohmann::json> action;
  std::optional<std::string> deck;  // plain text here: a .. d or focused
  std::optional<nlohmann::json> value_mapping;
  std::optional<nlohmann::json> control;
  std::optional<std::string> label;

  bool operator==(const MidiLearnParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// midi_load_map.
struct MidiLoadMapParams {
  std::string map;
  std::optional<std::string> device;

  bool operator==(const MidiLoadMapParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// The options of one announcement: a voice of the speech provider for this
// line only (none: the configured one), the gain 0 .. 1 and whether the
// decks duck.
struct AnnounceOpts {
  std::optional<std::string> voice;
  float gain = 1.0f;
  bool duck = true;

  bool operator==(const AnnounceOpts&) const = default;
};

// announce.
struct AnnounceParams {
  std::string text;
  std::optional<std::string> voice;
  std::optional<bool> duck;
  std::optional<double> gain;

  // The voice trimmed of Unicode white space (none when nothing is left),
  // duck true unless given, the gain 1.0 unless given, kept in 0 .. 1 and
  // taken to the nearest 32-bit float. The text is not among them.
  AnnounceOpts into_announce_opts() const;

  bool operator==(const AnnounceParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// voice_status; no job id means the most recent announcement job.
struct VoiceStatusParams {
  std::optional<std::uint64_t> job_id;

  bool operator==(const VoiceStatusParams&) const = default;
  static const kit::RecordInfo& record_info();
};

// autopilot_start; a key without a value leaves the choice to the
// autopilot's own defaults and settings.
struct AutopilotStartParams {
  std::optional<EnergyArcParam> energy_arc;
  std::optional<bool> announce;
  std::optional<AnnounceStyleParam> announce_style;
  std::optional<std::vector<std::int64_t>> queue_track_ids;

  bool operator==(const AutopilotStartParams&) const = default;
  static const kit::RecordInfo& record_info();
};

}  // namespace torvex::mcp_params
